// Screenshots of the dashboard for a look by eye: node ui/tests/support/screenshots.mjs
// Writes test-artifacts/dashboard-{light,dark}-{repos,urgent}.png.
import { mkdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { fixture, launch, openDashboard, startServer } from './harness.mjs';

const out = fileURLToPath(new URL('../../../test-artifacts/', import.meta.url));
mkdirSync(out, { recursive: true });
const name = process.argv[2] ?? 'snapshot-realistic.json';
const snapshot = await fixture(name);
const server = await startServer();
const browser = await launch();
try {
  for (const scheme of ['light', 'dark']) {
    const d = await openDashboard(browser, server, { snapshot, colorScheme: scheme });
    // The window is transparent; show the page over a desktop-like backdrop.
    await d.page.addStyleTag({ content: `html { background: ${scheme === 'dark' ? '#3a4150' : '#c9ced8'}; }` });
    await d.page.screenshot({ path: `${out}dashboard-${scheme}-repos.png` });
    await d.page.click('[data-view=urgent]');
    await d.page.screenshot({ path: `${out}dashboard-${scheme}-urgent.png` });
    if (d.pageErrors.length) console.error(d.pageErrors);
    await d.close();
  }
} finally {
  await browser.close();
  await server.close();
}
console.log(`screenshots in ${out}`);
