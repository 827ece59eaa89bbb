// What the browser scenarios share: headless Chromium from the system,
// driven through puppeteer-core, and a list of failed checks.
// A scenario is run as: node SCENARIO.mjs URL SCREENSHOT_FOLDER; it prints
// what failed and exits with 1, or exits with 0.
import puppeteer from 'puppeteer-core';

export const [url, shots] = process.argv.slice(2);
const failures = [];
export const check = (ok, what) => { if (!ok) failures.push(what); };
export const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));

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
    page.setDefaultTimeout(5000);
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
