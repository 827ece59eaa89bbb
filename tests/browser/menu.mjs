// The frame's menu bar on the page: a rule typed into the command window
// runs from the Run menu and its output shows; the Trace dialog opens from
// the Options menu and is cancelled.
import { check, choose, scenario, shots, typeInEdit, waitForOutput } from './browser.mjs';

await scenario(async (page) => {
  const bar = await page.$$eval('.win.frame .menubar > span', (s) => s.map((e) => e.textContent));
  check(bar.length === 7, 'seven menus on the bar: ' + bar.join('|'));
  const rule = '(defrule hello (go) => (printout t "hello from the rule" t))';
  await typeInEdit(page, rule);
  await waitForOutput(page, rule);
  await typeInEdit(page, '(assert (go))');
  await waitForOutput(page, '(assert (go))');
  await choose(page, 3, 14);  // Run > Run
  await waitForOutput(page, 'hello from the rule');
  await waitForOutput(page, '1 Rule(s) fired');
  await page.screenshot({ path: `${shots}/menu-1-run.png` });
  await choose(page, 4, 25);  // Options > Trace...
  await page.waitForSelector('.win.dialog.modal');
  await page.screenshot({ path: `${shots}/menu-2-trace.png` });
  await page.click('.win.dialog.modal .win.button[data-id="2"]');
  await page.waitForFunction(() => !document.querySelector('.win.dialog'));
});
