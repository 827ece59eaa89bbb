// An application's round trip on the page, as a person makes it: File >
// Open opens an application, a rule typed into the command window shows in
// a rule browser, Run > Run runs it and its output shows, File > Save saves
// it, File > New closes it, File > Open brings it back with the rule, and
// File > Export writes its export file. Each step is checked on the page
// and kept as a screenshot.
import { check, choose, press, scenario, shots, texts, typeInEdit, waitForOutput } from './browser.mjs';

const browserWindow = '.win[data-cls="KelBrowseWClass"]:not(.minimized)';
const dialog = '.win.dialog.modal';
const frameTitle = (page) => page.$eval('.win.frame > .title', (e) => e.firstChild.textContent);
const waitForFrameTitle = (page, title) =>
  page.waitForFunction((t) => document.querySelector('.win.frame > .title').firstChild.textContent === t, {}, title);
const waitForNoDialog = (page) => page.waitForFunction((d) => !document.querySelector(d), {}, dialog);

// File > Open, the application chosen from the dialog's file list.
async function openApplication(page, file) {
  await choose(page, 0, 2);
  await page.waitForSelector(`${dialog} .win.listbox[data-id="404"]`);
  const files = await texts(page, `${dialog} .win.listbox[data-id="404"] > div`);
  check(files.includes(file), `the Open dialog lists ${file}: ${files.join('|')}`);
  const index = files.indexOf(file);
  await press(page, `${dialog} .win.listbox[data-id="404"] > div[data-index="${index}"]`);
  await page.waitForFunction((d, f) => document.querySelector(`${d} .win.edit[data-id="405"]`).textContent === f,
                             {}, dialog, file);
  await press(page, `${dialog} .win.button[data-id="1"]`);
  await waitForNoDialog(page);
}

// Window > New Browser Window: a browser of rules, on top.
async function openRuleBrowser(page) {
  await choose(page, 5, 33);
  await page.waitForSelector(browserWindow);
  await page.waitForFunction((b) => document.querySelector(`${b} > .title`).firstChild.textContent === 'Browse Rules',
                             {}, browserWindow);
}

// The browser that opening left as an icon, restored from the Window menu's list of windows.
async function restoreBrowser(page) {
  await press(page, '.win.frame .menubar span[data-menu="5"]');
  await page.waitForSelector('.win.frame .popup [data-command="60"]');
  const command = await page.$$eval('.win.frame .popup > div[data-command]', (rows) => {
    const row = rows.find((r) => Number(r.dataset.command) >= 60 && r.textContent.includes('Brows'));
    return row ? row.dataset.command : null;
  });
  check(command !== null, 'the Window menu lists the browser');
  await press(page, `.win.frame .popup [data-command="${command}"]`);
  await page.waitForSelector(browserWindow);
  await page.waitForFunction((b) => document.querySelector(`${b} > .title`).firstChild.textContent === 'Browse Rules',
                             {}, browserWindow);
}

const browserItems = (page) => texts(page, `${browserWindow} .win.listbox > div`);

await scenario(async (page) => {
  // The application SCEN, prepared by the test, opens.
  await openApplication(page, 'SCEN.app');
  await waitForFrameTitle(page, 'TELVOR - SCEN.app');
  await page.screenshot({ path: `${shots}/application-1-opened.png` });

  // A rule typed into the command window.
  const rule = '(defrule hello (go) => (printout t "hello from the rule" t))';
  await typeInEdit(page, rule);
  await waitForOutput(page, rule);
  await typeInEdit(page, '(assert (go))');
  await waitForOutput(page, '(assert (go))');

  // It shows in a rule browser, and its text when chosen.
  await openRuleBrowser(page);
  check((await browserItems(page)).join('|') === 'HELLO', 'the rule browser lists HELLO');
  await press(page, `${browserWindow} .win.listbox > div[data-index="0"]`);
  await page.waitForFunction((b) => document.querySelector(`${b} > .title`).firstChild.textContent === 'Browse HELLO',
                             {}, browserWindow);
  const text = await page.$eval(`${browserWindow} .win.edit`, (e) => e.textContent);
  check(text.startsWith('(DEFRULE HELLO'), 'the browser shows the rule: ' + text);
  // Both windows side by side, so that the output shows.
  await choose(page, 5, 29);
  await page.screenshot({ path: `${shots}/application-2-browser.png` });

  // Run > Run runs it.
  await choose(page, 3, 14);
  await waitForOutput(page, 'hello from the rule');
  await waitForOutput(page, '1 Rule(s) fired');
  await page.screenshot({ path: `${shots}/application-3-run.png` });

  // File > Save; then Save is greyed, as nothing is left to save.
  await choose(page, 0, 3);
  await press(page, '.win.frame .menubar span[data-menu="0"]');
  await page.waitForSelector('.win.frame .popup [data-command="3"].greyed');
  await page.screenshot({ path: `${shots}/application-4-saved.png` });
  await page.keyboard.press('Escape');

  // File > New closes it without a question; the browser goes with it.
  await choose(page, 0, 1);
  await waitForFrameTitle(page, 'TELVOR - (Untitled)');
  await page.waitForFunction((b) => !document.querySelector(b), {}, browserWindow);
  check(!(await page.$(dialog)), 'no question: everything was saved');
  await page.screenshot({ path: `${shots}/application-5-closed.png` });

  // File > Open brings it back, the rule with it.
  await openApplication(page, 'SCEN.app');
  await waitForFrameTitle(page, 'TELVOR - SCEN.app');
  await restoreBrowser(page);
  check((await browserItems(page)).join('|') === 'HELLO', 'the reopened application has HELLO');
  await page.screenshot({ path: `${shots}/application-6-reopened.png` });

  // File > Export writes the export file chosen in the dialog.
  await choose(page, 0, 6);
  await page.waitForSelector(`${dialog} .win.listbox[data-id="404"] > div`);
  const files = await texts(page, `${dialog} .win.listbox[data-id="404"] > div`);
  check(files.join('|') === 'DEFAULT.KEL', 'the Export dialog lists DEFAULT.KEL: ' + files.join('|'));
  await press(page, `${dialog} .win.listbox[data-id="404"] > div[data-index="0"]`);
  await page.waitForFunction((d) => !document.querySelector(`${d} .win.button[data-id="414"]`).classList.contains('disabled'),
                             {}, dialog);
  await page.screenshot({ path: `${shots}/application-7-export.png` });
  await press(page, `${dialog} .win.button[data-id="414"]`);
  await waitForNoDialog(page);
  check((await frameTitle(page)) === 'TELVOR - SCEN.app', 'the application stays open');
  await page.screenshot({ path: `${shots}/application-8-exported.png` });
});
