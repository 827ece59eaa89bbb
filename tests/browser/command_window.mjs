// Drives telvor's browser display as a person would: finds the frame and
// its menu, types KEL into the command window's edit, presses the Clear
// button and answers its message box, and resizes the command window.
import { check, scenario, shots, texts } from './browser.mjs';

const outputLines = (page) => texts(page, '.win.mdichild .win.listbox > div');

await scenario(async (page) => {
  // The frame with its title, menu bar and command window.
  check((await texts(page, '.win.frame > .menubar > span')).join('|') === 'File|Help', 'the menu bar');
  check((await page.$eval('.win.frame > .title', (e) => e.firstChild.textContent)) === 'TELVOR', 'the title');
  check((await page.$$('.win.mdichild .win.edit.focused')).length === 1, 'the edit has the focus');
  await page.screenshot({ path: `${shots}/command-1-frame.png` });

  // A menu opens on the page and closes with Escape.
  await page.click('.win.frame > .menubar > span[data-menu="0"]');
  await page.waitForSelector('.popup [data-command="100"]');
  check((await texts(page, '.popup > div')).join('|').includes('Exit'), 'the File menu');
  await page.screenshot({ path: `${shots}/command-2-menu.png` });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.popup'));

  // KEL typed into the edit is evaluated once its parentheses balance.
  await page.click('.win.mdichild .win.edit');
  await page.keyboard.type('(* 6 7)');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.win.mdichild .win.listbox > div')].some((d) => d.textContent === '42'));
  check((await outputLines(page)).join('|') === '(* 6 7)|42', 'the text and its value in the output');
  check((await page.$eval('.win.mdichild .win.edit', (e) => e.textContent)) === '', 'the edit is emptied');
  await page.screenshot({ path: `${shots}/command-3-value.png` });

  // The Clear button asks first; the box is modal on the page.
  await page.click('.win.mdichild .win.button[data-id="3"]');
  await page.waitForSelector('.win.dialog.modal');
  check((await page.$eval('.win.dialog.modal .win.static', (e) => e.textContent)) === 'Clear the output?',
        'the box text');
  check((await page.$$('.modal-cover')).length === 1, 'the box covers the frame');
  await page.screenshot({ path: `${shots}/command-4-box.png` });
  await page.click('.win.mdichild .win.listbox');  // hits the cover, not the list
  check((await page.$$('.win.dialog.modal')).length === 1, 'the box stays until answered');

  // No keeps the output; Yes clears it.
  await page.click('.win.dialog.modal .win.button[data-id="7"]');
  await page.waitForFunction(() => !document.querySelector('.win.dialog'));
  check((await outputLines(page)).length === 2, 'No keeps the output');
  await page.click('.win.mdichild .win.button[data-id="3"]');
  await page.waitForSelector('.win.dialog.modal');
  await page.keyboard.press('Enter');  // the default button: Yes
  await page.waitForFunction(() => !document.querySelector('.win.dialog'));
  check((await outputLines(page)).length === 0, 'Yes clears the output');

  // One more text, for the program to find in its own windows.
  await page.keyboard.type('(+ 1 2)');
  await page.waitForFunction(() =>
    [...document.querySelectorAll('.win.mdichild .win.listbox > div')].some((d) => d.textContent === '3'));

  // The command window's size grip resizes it in the program.
  const grip = await (await page.$('.win.mdichild > .grip')).boundingBox();
  await page.mouse.move(grip.x + 5, grip.y + 5);
  await page.mouse.down();
  await page.mouse.move(grip.x - 95, grip.y - 45, { steps: 3 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('.win.mdichild').style.width === '680px');
  await page.screenshot({ path: `${shots}/command-5-end.png` });
});
