// The browser version's targets, measured in headless Chromium on this
// machine: composition time beside the native build's, page weight, the
// first frame after the gesture, and a steady 60 frames a second.
// After ./build.sh web-test (the site, and the desktop build's benchmark):
//   node bench/web_targets.mjs
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

import { openPage, root, serveSite, site, startBrowser } from '../web/test/browser.mjs';

const sleep = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));
const results = [];
function report(target, measured, met) {
  results.push({ target, measured, met });
  console.log(`${met ? 'met   ' : 'MISSED'}  ${target}: ${measured}`);
}

// Native: RenderFrame's mean in the frame benchmark.
function nativeCompositionMs() {
  const bench = path.join(root, 'build/bench/velmora_bench');
  const run = spawnSync(bench, ['--benchmark_filter=BM_WholeFrame', '--benchmark_format=json'], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${bench} failed: ${run.stderr || run.error}`);
  return JSON.parse(run.stdout).benchmarks[0].compose_us / 1000;
}

const server = await serveSite();
const browser = await startBrowser();
try {
  // Composition: 1,000 test-mode frames, each timed from the end of one
  // presentation to the start of the next, beside the native benchmark;
  // three rounds of each, the fastest of each counted, since other work on
  // the machine only ever slows a round down.
  const browserRounds = [], nativeRounds = [];
  for (let round = 0; round < 3; ++round) {
    const page = await openPage(browser, `${server.url}?frames=1000`);
    await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 60000 });
    browserRounds.push(await page.evaluate(() => window.velmoraTimings.compositionMs / window.velmoraTimings.composedFrames));
    await page.close();
    nativeRounds.push(nativeCompositionMs());
  }
  const browserMs = Math.min(...browserRounds), nativeMs = Math.min(...nativeRounds);
  const us = rounds => rounds.map(ms => (ms * 1000).toFixed(1)).join(', ');
  report('composition in the browser within 2x native', `${(browserMs * 1000).toFixed(1)} us vs ` +
         `${(nativeMs * 1000).toFixed(1)} us native (${(browserMs / nativeMs).toFixed(2)}x; rounds ` +
         `${us(browserRounds)} and ${us(nativeRounds)} us)`, browserMs <= 2 * nativeMs);

  const size = name => fs.statSync(path.join(site, name)).size;
  const wasm = size('velmora.wasm');
  report('wasm under 400 KB', `${(wasm / 1024).toFixed(0)} KB`, wasm < 400 * 1024);
  const total = fs.readdirSync(site, { recursive: true }).map(name => path.join(site, name))
    .filter(file => fs.statSync(file).isFile()).reduce((sum, file) => sum + fs.statSync(file).size, 0);
  report('site under 2.5 MB', `${(total / 1024 / 1024).toFixed(2)} MB`, total < 2.5 * 1024 * 1024);

  // A visitor's run: the click once the page offers the start and its
  // player is loaded, the 2.3 s of pauses, the first frame; then 10 s of
  // frames as the page shows them.
  const visit = await openPage(browser, server.url);
  await visit.waitForFunction(() => window.velmoraStatus.state === 'waiting' && window.velmoraMusic.ready,
                              { timeout: 20000 });
  await visit.mouse.click(400, 300);
  await visit.waitForFunction(() => window.velmoraStatus.frame >= 1, { timeout: 10000 });
  const { gestureAt, firstFrameAt } = await visit.evaluate(() => window.velmoraTimings);
  const beyond = firstFrameAt - gestureAt - 2300;
  report('first frame within 300 ms beyond the 2.3 s of pauses', `${beyond.toFixed(0)} ms beyond`, beyond <= 300);
  await sleep(1000);
  const from = await visit.evaluate(() => window.velmoraTimings.shown);
  await sleep(10000);
  const shown = await visit.evaluate(from => {
    const timings = window.velmoraTimings, length = timings.shownAt.length;
    const frames = [];
    for (let i = from; i < timings.shown; ++i) frames.push([timings.refreshAt[i % length], timings.shownAt[i % length]]);
    return frames;
  }, from);
  // Gaps between the refreshes the frames were drawn in (when they reached
  // the screen), and between the moments they were put on the canvas.
  const longestGap = times => times.slice(1).reduce((gap, time, i) => Math.max(gap, time - times[i]), 0);
  const refreshes = shown.map(([refresh]) => refresh), puts = shown.map(([, put]) => put);
  const seconds = (refreshes[refreshes.length - 1] - refreshes[0]) / 1000;
  const rate = (refreshes.length - 1) / seconds;
  const gap = longestGap(refreshes);
  report('steady 60 frames a second over 10 s, no gap over 25 ms',
         `${rate.toFixed(2)} frames/s over ${seconds.toFixed(1)} s, longest gap ${gap.toFixed(1)} ms ` +
         `(${longestGap(puts).toFixed(1)} ms between puts on the canvas)`, Math.abs(rate - 60) < 0.6 && gap <= 25);
  await visit.close();
} finally {
  await browser.close();
  server.close();
}
process.exitCode = results.every(result => result.met) ? 0 : 1;
