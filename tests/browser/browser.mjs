// What the browser scenarios share: headless Chromium from the system,
// driven through puppeteer-core, and a list of failed checks.
// A scenario is run as: node SCENARIO.mjs URL SCREENSHOT_FOLDER; it prints
// what failed and exits with 1, or exits with 0.
import puppeteer from 'puppeteer-core';

export const [url, shots] = process.argv.slice(2);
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
// Types the text into the command window's edit line.
export const typeInEdit = async (page, text) => {
  await clickStable(page, `${commandWindow} .win.edit`);
  await page.keyboard.type(text);
};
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
  try {
    const page = await browser.newPage();
    // Waits are generous: a machine busy with other builds may take seconds
    // to answer a step, and a scenario has a minute in all.
    page.setDefaultTimeout(15000);
    page.on('pageerror', (e) => failures.push('page error: ' + e.message));
    await page.setViewport({ width: 820, height: 600 });
    await page.goto(url);
    await page.waitForSelector('.win.frame > .title');
    await steps(page);
  } catch (e) {
    failures.push(String((e && e.stack) || e));
  } finally {
    await browser.close();
  }
  if (failures.length) {
    console.error(failures.join('\n'));
    process.exit(1);
  }
}
