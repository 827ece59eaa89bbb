// A dialog of check boxes, radio buttons, a combo box and a window that
// draws on its device context: the page shows them as the program holds
// them, and the person's clicks and choices change them in the program.
import { check, scenario, shots, texts } from './browser.mjs';

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

await scenario(async (page) => {
  await page.waitForSelector('.win.dialog .win.combobox');
  check(!(await page.$('.modal-cover')), 'a modeless dialog covers nothing');
  check((await texts(page, '.win.dialog .win.static')).includes('Colour:'), 'the static text');
  check((await text(page, '.win.dialog .win.checkbox')) === '[ ] Verbose', 'the check box');
  check((await text(page, '.win.dialog .win.radio[data-id="12"]')) === '(*) Fast', 'the radio button set');
  check((await text(page, '.win.dialog .win.radio[data-id="13"]')) === '( ) Slow', 'the radio button not set');
  check((await text(page, '.win.dialog .win.groupbox')) === 'Speed', 'the group box');

  // What the program drew: a blue rectangle on white.
  const pixel = (x, y) => page.$eval('.win.dialog .win.child canvas',
    (c, x, y) => Array.from(c.getContext('2d').getImageData(x, y, 1, 1).data.slice(0, 3)), x, y);
  check((await pixel(10, 10)).join(',') === '0,0,255', 'the rectangle is blue');
  await page.screenshot({ path: `${shots}/dialog-1.png` });

  await page.click('.win.dialog .win.checkbox');
  await page.waitForFunction(() => document.querySelector('.win.dialog .win.checkbox').textContent === '[x] Verbose');
  await page.click('.win.dialog .win.radio[data-id="13"]');
  await page.waitForFunction(() => document.querySelector('.win.dialog .win.radio[data-id="13"]').textContent === '(*) Slow');
  check((await text(page, '.win.dialog .win.radio[data-id="12"]')) === '( ) Fast', 'one radio button at a time');

  // The combo box drops its list on the page; a choice goes to the program.
  await page.click('.win.dialog .win.combobox > .text');
  await page.waitForSelector('.win.dialog .win.combobox .item[data-index="1"]');
  check((await texts(page, '.win.dialog .win.combobox .item')).join('|') === 'red|green|blue', 'the combo box items');
  await page.click('.win.dialog .win.combobox .item[data-index="1"]');
  await page.waitForFunction(() => document.querySelector('.win.dialog .win.combobox > .text').textContent.startsWith('green'));
  check(!(await page.$('.win.dialog .win.combobox .item')), 'the list closes after the choice');
  await page.screenshot({ path: `${shots}/dialog-2.png` });
});
