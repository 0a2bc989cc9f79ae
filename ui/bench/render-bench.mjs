// Time of one full render() of the dashboard with 500 repositories and 60 urgent issues,
// in headless Chromium: node ui/bench/render-bench.mjs [repos] [issues] [runs]
import { bigScene } from '../tests/support/scenes.mjs';
import { launch, openDashboard, startServer } from '../tests/support/harness.mjs';

const [repos = 500, issues = 60, runs = 15] = process.argv.slice(2).map(Number);
const snapshot = bigScene(repos, issues);
const server = await startServer();
const browser = await launch();

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

try {
  const d = await openDashboard(browser, server, { snapshot, clock: false });
  const timeRenders = (view) => d.page.evaluate(async ([v, n]) => {
    const app = await import('./app.js');
    app.setView(v);
    const times = [];
    for (let i = 0; i < n; i++) {
      const t0 = performance.now();
      app.render();
      document.body.getBoundingClientRect(); // include style and layout, as a real frame would
      times.push(performance.now() - t0);
    }
    return times;
  }, [view, runs]);
  for (const view of ['repos', 'urgent']) {
    const times = await timeRenders(view);
    const rows = await d.page.locator(view === 'repos' ? '#tbody tr' : '#urgent-list li').count();
    console.log(`render() ${view.padEnd(6)} ${repos} repos, ${issues} urgent issues (${rows} rows shown): median ${median(times).toFixed(1)} ms, min ${Math.min(...times).toFixed(1)} ms over ${runs} runs`);
  }
  await d.close();
} finally {
  await browser.close();
  await server.close();
}
