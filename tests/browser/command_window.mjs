// Drives telvor's browser display as a person would: finds the frame and
// the command window, types KEL into the command window's edit line and
// reads the output list, presses a button of a message box that a typed
// text opens and answers it, and resizes the command window.
import { check, commandWindow, scenario, shots, typeInEdit, waitForOutput } from './browser.mjs';

// The output list is a window that draws its lines; the page keeps the
// texts drawn beside the drawing.
const outputLines = (page) =>
  page.$eval(`${commandWindow} .win.child canvas`, (c) => c.dataset.text.split('\n')).catch(() => []);
// A message box of USER, called from KEL: Yes and No, and what it answered is the value.
const askBox = '(dll-call (dll-locate "USER" "MessageBox" "HHCCH") 0 "Go on?" "TELVOR" 4)';

await scenario(async (page) => {
  // The frame with its title and the command window.
  check((await page.$eval('.win.frame > .title', (e) => e.firstChild.textContent)) === 'TELVOR - (Untitled)',
        'the title');
  check((await page.$eval(`${commandWindow} > .title`, (e) => e.firstChild.textContent)) === 'Command =>',
        'the command window');
  check((await page.$$(`${commandWindow} .win.edit.focused`)).length === 1, 'the edit has the focus');
  await page.screenshot({ path: `${shots}/command-1-frame.png` });

  // KEL typed into the edit is evaluated once its parentheses balance.
  await typeInEdit(page, '(* 6 7)');
  await waitForOutput(page, '42');
  const lines = await outputLines(page);
  check(lines.join('|').endsWith('(* 6 7)|42|'), 'the text and its value in the output: ' + lines.join('|'));
  check((await page.$eval(`${commandWindow} .win.edit`, (e) => e.textContent)) === '', 'the edit is emptied');
  await page.screenshot({ path: `${shots}/command-3-value.png` });

  // A typed text opens a message box; the box is modal on the page.
  await typeInEdit(page, askBox);
  await page.waitForSelector('.win.dialog.modal');
  check((await page.$eval('.win.dialog.modal .win.static', (e) => e.textContent)) === 'Go on?', 'the box text');
  check((await page.$$('.modal-cover')).length === 1, 'the box covers the frame');
  await page.screenshot({ path: `${shots}/command-4-box.png` });
  await page.click(`${commandWindow} .win.edit`);  // hits the cover, not the edit
  check((await page.$$('.win.dialog.modal')).length === 1, 'the box stays until answered');

  // No answers 7; the default button, Yes, answers 6.
  await page.click('.win.dialog.modal .win.button[data-id="7"]');
  await page.waitForFunction(() => !document.querySelector('.win.dialog'));
  await waitForOutput(page, '7');
  await typeInEdit(page, askBox);
  await page.waitForSelector('.win.dialog.modal');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.querySelector('.win.dialog'));
  await waitForOutput(page, '6');

  // One more text, for the program to find in its own windows.
  await typeInEdit(page, '(+ 1 2)');
  await waitForOutput(page, '3');

  // The command window's size grip resizes it in the program.
  const grip = await (await page.$(`${commandWindow} > .grip`)).boundingBox();
  await page.mouse.move(grip.x + 5, grip.y + 5);
  await page.mouse.down();
  await page.mouse.move(grip.x - 95, grip.y - 45, { steps: 3 });
  await page.mouse.up();
  await page.waitForFunction((w) => document.querySelector(w).style.width === '680px', {}, commandWindow);
  await page.screenshot({ path: `${shots}/command-5-end.png` });
});
