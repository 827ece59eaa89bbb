// What the browser scenarios share: headless Chromium from the system,
// driven through puppeteer-core, and a list of failed checks.
// A scenario is run as: node SCENARIO.mjs URL SCREENSHOT_FOLDER; it prints
// what failed and exits with 1, or exits with 0.
import puppeteer from 'puppeteer-core';

export const [url, shots] = process.argv.slice(2);
const scriptName = (process.argv[1] || 'scenario').replace(/^.*\//, '').replace(/\.mjs$/, '');
const failures = [];
export const check = (ok, what) => { if (!ok) failures.push(what); };
export const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

// The command window, found by its window class.
export const commandWindow = '.win[data-cls="KelCommandWClass"]';
// Waits until the command window's output list shows the line.
export const waitForOutput = (page, line) =>
  page.waitForFunction((w, l) => {
    const c = document.querySelector(w + ' .win.child canvas');
    return c && c.dataset.text.split('\n').includes(l);
  }, {}, commandWindow, line);
// Clicks what the selector finds. The page draws windows anew when their
// state changes, so an element found a moment ago may have been replaced by
// the time the click reaches it; the click is then tried again on the new one.
export const clickStable = async (page, selector) => {
  for (let attempt = 0; ; ++attempt) {
    try {
      await page.waitForSelector(selector);
      await page.click(selector);
      return;
    } catch (e) {
      if (attempt >= 20 || !/detached|not clickable|No node found/i.test(String(e && e.message))) throw e;
      await new Promise((r) => setTimeout(r, 50));
    }
  }
};
// Types the text into the command window's edit line. The edit is greyed
// while a command runs, and the page may show a command's first output
// before it has ended; so the typing waits until the edit is enabled again
// and the program has given it the focus.
export const typeInEdit = async (page, text) => {
  await page.waitForSelector(`${commandWindow} .win.edit:not(.disabled)`);
  await clickStable(page, `${commandWindow} .win.edit`);
  await page.waitForSelector(`${commandWindow} .win.edit.focused`);
  await page.keyboard.type(text);
};

// What the page shows when a step fails: each window with its class, title
// and state, and the command window's last output lines and edit line.
const describePage = (page) =>
  page.evaluate((w) => {
    const lines = [];
    for (const el of document.querySelectorAll('.win')) {
      const title = el.querySelector(':scope > .title');
      const state = ['focused', 'disabled', 'minimized', 'modal'].filter((c) => el.classList.contains(c));
      lines.push(`  ${el.dataset.cls || el.className} ${JSON.stringify(title && title.firstChild ? title.firstChild.textContent : '')} ${state.join(' ')}`);
    }
    const c = document.querySelector(w + ' .win.child canvas');
    if (c) lines.push('  output: ' + JSON.stringify(c.dataset.text.split('\n').slice(-8)));
    const e = document.querySelector(w + ' .win.edit');
    if (e) lines.push('  edit: ' + JSON.stringify(e.textContent));
    return lines.join('\n');
  }, commandWindow);
// Chooses the command from the pop-up at that place on the frame's menu bar.
export const choose = async (page, popup, command) => {
  await clickStable(page, `.win.frame .menubar span[data-menu="${popup}"]`);
  await clickStable(page, `.win.frame .popup [data-command="${command}"]`);
};

// Opens the page, runs the scenario on it, and ends the process with the
// outcome.
export async function scenario(steps) {
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--no-default-browser-check'],
  });
  let page = null;
  try {
    page = await browser.newPage();
    // Waits are generous: a machine busy with other builds may take seconds
    // to answer a step, and a scenario has two minutes in all.
    page.setDefaultTimeout(30000);
    page.on('pageerror', (e) => failures.push('page error: ' + e.message));
    await page.setViewport({ width: 820, height: 600 });
    await page.goto(url);
    await page.waitForSelector('.win.frame > .title');
    await steps(page);
  } catch (e) {
    failures.push(String((e && e.stack) || e));
    try {
      failures.push('the page then showed:\n' + (await describePage(page)));
      await page.screenshot({ path: `${shots}/failed-${scriptName}.png` });
    } catch (_) {
      // The page itself is gone; the failure above says why.
    }
  } finally {
    await browser.close();
  }
  if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
  }
}
