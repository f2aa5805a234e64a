// The intro in headless Chromium and Firefox: the test mode's frames against
// velmora-capture's, the music and its fade, a hidden page, the end state.
// Run by ./build.sh web-test, after the site and the capture tool are built.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { assertShowsCapture, canvasRgb, captureFrame, difference, insecureHost, openPage, serveSite, site, startBrowser,
         startFirefox } from './browser.mjs';
import { readPng } from './png.mjs';

let server, browser;
before(async () => {
  server = await serveSite();
  browser = await startBrowser();
});
after(async () => {
  await browser.close();
  server.close();
});

const sleep = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));
const status = page => page.evaluate(() => ({ ...window.velmoraStatus }));

// Each case: the page's test options, the capture's, and the frame compared.
// The page stops after its last frame, holding it on the canvas.
const frameCases = [
  ...[1, 2, 50, 120, 200, 781, 1381].map(frame => ({ query: `frames=${frame}`, options: ['--frames', `${frame}`], frame })),
  { query: 'frames=40&escape-at=12', options: ['--frames', '40', '--escape-at', '12'], frame: 40 },
  { query: 'escape-at=12', options: ['--escape-at', '12'], frame: 139 },
  { query: 'frames=652&lose-surfaces-at=650', options: ['--frames', '652', '--lose-surfaces-at', '650'], frame: 652 },
  { query: 'frames=300&inactive=100:160', options: ['--frames', '300', '--inactive', '100:160'], frame: 300 },
];

// The page stops at the case's frame, the canvas showing the capture's.
async function checkFrame(inBrowser, { query, options, frame }) {
  const expected = captureFrame(frame, options);
  const page = await openPage(inBrowser, `${server.url}?${query}`);
  await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
  assert.deepEqual(await status(page), { state: 'stopped', frame });
  const { count, first } = difference(await canvasRgb(page), expected, 640);
  assert.equal(count, 0, `${count} pixels differ, the first at ${JSON.stringify(first)}`);
  assert.deepEqual(page.problems, []);
  await page.close();
}

describe('test mode frames equal the capture\'s', () => {
  for (const frameCase of frameCases) {
    test(`?${frameCase.query}: frame ${frameCase.frame}`, () => checkFrame(browser, frameCase));
  }

  // Refused as velmora-capture refuses them, in its words.
  const malformed = [
    ['frames=12x', /^Velmora: bad value '12x' for frames\.$/],
    ['frames=0', /^Velmora: bad value '0' for frames\.$/],
    ['lose-surfaces-at=1', /^Velmora: bad value '1' for lose-surfaces-at\.$/],
    ['inactive=5:5', /^Velmora: bad value '5:5' for inactive\.$/],
    ['escape-at=-3', /^Velmora: bad value '-3' for escape-at\.$/],
    ['frames=5&frames=abc', /^Velmora: frames is given twice\.$/],
    ['escape-at=700', /^Velmora: escape-at 700 is past the last frame, 600\.$/],
    ['frames=10&escape-at=100', /^Velmora: escape-at 100 is past the last frame, 10\.$/],
    ['inactive=700:800', /^Velmora: inactive 700:800 starts past the last frame, 600\.$/],
    ['lose-surfaces-at=1000', /^Velmora: lose-surfaces-at 1000 is past the last frame, 600\.$/],
  ];
  for (const [query, reason] of malformed) {
    test(`?${query} starts nothing and says why`, async () => {
      const page = await openPage(browser, `${server.url}?${query}`);
      await page.waitForFunction(() => window.velmoraStatus.state === 'failed', { timeout: 10000 });
      await sleep(300);
      assert.deepEqual(await status(page), { state: 'failed', frame: 0 });
      assert.match(await page.$eval('#line', line => line.textContent), reason);
      await page.close();
    });
  }
});

// The loudness of what the player sends out, over one analyser window.
const loudness = page => page.evaluate(() => {
  const analyser = window.velmoraMusic.analyser;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  return Math.sqrt(samples.reduce((sum, s) => sum + s * s, 0) / samples.length);
});

// A page started as a visitor starts it: a click once the page offers the
// start, then the pauses.
async function startByClick(inBrowser = browser) {
  const page = await openPage(inBrowser, server.url);
  await page.waitForFunction(() => window.velmoraStatus.state === 'waiting', { timeout: 10000 });
  assert.deepEqual(await status(page), { state: 'waiting', frame: 0 });
  assert.match(await page.$eval('#line', line => line.textContent), /click or press a key/);
  await page.mouse.click(400, 300);
  await page.waitForFunction(() => window.velmoraStatus.frame >= 30, { timeout: 10000 });
  return page;
}

// A hidden page draws nothing and resumes where it stopped; where the page
// has sound (`music`), the music plays on meanwhile.
async function checkHiddenPage(inBrowser, music) {
  const page = await startByClick(inBrowser);
  const other = await inBrowser.newPage();
  await other.bringToFront();
  await page.waitForFunction(() => document.hidden, { timeout: 5000 });
  const hidden = await status(page);
  const position = await page.evaluate(() => window.velmoraMusic.position);
  await sleep(600);
  assert.deepEqual(await status(page), hidden, 'no frame drawn while hidden');
  if (music) {
    const positionLater = await page.evaluate(() => window.velmoraMusic.position);
    assert.ok(positionLater > position + 0.3, `the music went on from ${position} s to ${positionLater} s`);
  }

  await page.bringToFront();
  await page.waitForFunction(() => !document.hidden, { timeout: 5000 });
  await page.waitForFunction(frame => window.velmoraStatus.frame >= frame + 30, { timeout: 5000 }, hidden.frame);
  // The animation went on from where it stopped: the picture shown now is
  // the capture's frame of the same number.
  await assertShowsCapture(page);
  assert.deepEqual(page.problems, []);
  await other.close();
  await page.close();
}

describe('started by a click', () => {
  test('the music plays, and fades out with the picture after Escape; then the end state', async () => {
    const page = await startByClick();
    // Paced by the display, the pictures are the capture's all the same.
    await assertShowsCapture(page);
    const first = await page.evaluate(() => window.velmoraMusic.position);
    await sleep(500);
    const later = await page.evaluate(() => window.velmoraMusic.position);
    assert.ok(later > first + 0.3, `the player moved from ${first} s to ${later} s in 0.5 s`);
    let loudest = 0;
    for (let i = 0; i < 20; ++i, await sleep(50)) loudest = Math.max(loudest, await loudness(page));
    assert.ok(loudest > 0.01, `the music is heard (loudness ${loudest})`);

    // The volume through the fade, as the player's gain and as heard: from
    // full down to 1/64 at the last step, falling all the way.
    await page.keyboard.press('Escape');
    const escapedAt = Date.now();
    const course = [];
    while ((await status(page)).state === 'running') {
      course.push({ gain: await page.evaluate(() => window.velmoraMusic.player.gain.gain.value),
                    loudness: await loudness(page) });
      await sleep(30);
    }
    // 128 frames: at least 128 refreshes at 60 Hz.
    const fadeSeconds = (Date.now() - escapedAt) / 1000;
    assert.ok(fadeSeconds > 2 && fadeSeconds < 10, `the fade took ${fadeSeconds} s`);
    const gains = course.map(step => step.gain);
    assert.ok(gains.some(gain => gain > 0.4 && gain < 0.8), `the gain passed through the middle: ${gains}`);
    for (let i = 1; i < gains.length; ++i) assert.ok(gains[i] <= gains[i - 1], `the gain only falls: ${gains}`);
    assert.equal(await page.evaluate(() => window.velmoraMusic.player.gain.gain.value), 1 / 64);
    const lastQuarter = course.slice(-Math.floor(course.length / 4));
    const quietest = Math.max(...lastQuarter.map(step => step.loudness));
    // At most a quarter of the gain left: quieter by half even where the song grows louder.
    assert.ok(quietest < loudest / 2, `the last quarter of the fade (${quietest}) is quieter than before (${loudest})`);

    assert.equal((await status(page)).state, 'ended');
    assert.match(await page.$eval('#line', line => line.textContent), /see it again/);
    assert.equal(await page.$eval('#screen', canvas => canvas.hidden), true);
    assert.equal(await page.evaluate(() => window.velmoraMusic.playing), false);
    // One key plays it again, from its beginning and with its music.
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.velmoraStatus.state === 'running' && window.velmoraStatus.frame >= 30,
                               { timeout: 10000 });
    await assertShowsCapture(page);
    const again = await page.evaluate(() => window.velmoraMusic.position);
    assert.ok(again > 0.3 && again < 3, `the music starts again from its beginning: ${again} s at frame 30`);
    assert.equal(await page.evaluate(() => window.velmoraMusic.player.gain.gain.value), 1);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('a hidden page draws nothing, the music plays on, and it resumes where it stopped',
       () => checkHiddenPage(browser, true));

  // Where AudioWorklet is missing (no secure origin) or no module may load
  // (a page from disk), the intro plays silently and one line says why.
  const silentPlaces = [
    ['a plain-HTTP host', () => server.url.replace('127.0.0.1', insecureHost)],
    ['disk', () => `file://${site}/index.html`],
  ];
  for (const [place, address] of silentPlaces) {
    test(`from ${place} the intro plays silently and says the music needs HTTPS`, async () => {
      const page = await openPage(browser, address());
      await page.waitForFunction(() => window.velmoraStatus.state === 'waiting', { timeout: 10000 });
      assert.match(await page.$eval('#line', line => line.textContent), /click or press a key to start\.$/);
      // Said before the start, and not over the picture while it runs.
      assert.match(await page.$eval('#note', note => note.textContent), /music needs a secure page \(HTTPS\)/);
      await page.mouse.click(400, 300);
      await page.waitForFunction(() => window.velmoraStatus.frame >= 10, { timeout: 10000 });
      assert.equal(await page.$eval('#note', note => note.checkVisibility()), false);
      assert.equal(await page.evaluate(() => window.velmoraMusic.player), null);
      await assertShowsCapture(page);
      assert.deepEqual(page.problems, []);
      await page.close();
    });
  }

  test('hidden in full screen loses the surfaces, as on the desktop; leaving full screen alone does not', async () => {
    const page = await startByClick();
    // From frame 200 on, the page holds typed lines that a loss takes away.
    await page.waitForFunction(() => window.velmoraStatus.frame >= 200, { timeout: 10000 });
    await page.mouse.click(400, 300, { clickCount: 2 });
    await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 5000 });
    await page.mouse.click(400, 300, { clickCount: 2 });
    await page.waitForFunction(() => document.fullscreenElement === null, { timeout: 5000 });
    const left = await status(page);
    await page.waitForFunction(frame => window.velmoraStatus.frame >= frame + 10, { timeout: 5000 }, left.frame);
    await assertShowsCapture(page);

    await page.keyboard.down('Alt');
    await page.keyboard.press('Enter');
    await page.keyboard.up('Alt');
    await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 5000 });
    const other = await browser.newPage();
    await other.bringToFront();
    await page.waitForFunction(() => document.hidden, { timeout: 5000 });
    const hidden = await status(page);
    await page.bringToFront();
    await other.close();
    await page.waitForFunction(frame => window.velmoraStatus.frame >= frame + 30, { timeout: 5000 }, hidden.frame);
    // Lost before the first frame after the hidden spell: the page's typed
    // lines are gone from the picture, as in the capture's surface loss.
    await assertShowsCapture(page, frame => ['--frames', `${frame}`, '--lose-surfaces-at', `${hidden.frame + 1}`]);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

describe('the picture on the page', () => {
  // Each case: the window in CSS pixels and its device pixels per CSS pixel;
  // the largest whole scale that fits (at least 1) and where the canvas lands.
  const places = [
    { width: 800, height: 600, ratio: 1, scale: 1, left: 80, top: 60 },
    { width: 1920, height: 1080, ratio: 1, scale: 2, left: 320, top: 60 },
    { width: 1400, height: 1000, ratio: 1.5, scale: 3, left: 60, top: 20 },
    { width: 1280, height: 960, ratio: 2, scale: 4, left: 0, top: 0 },
    { width: 1200, height: 900, ratio: 1, scale: 1, left: 280, top: 210 },
    { width: 600, height: 400, ratio: 1, scale: 1, left: -20, top: -40 },
  ];
  const placeOf = page => page.$eval('#screen', canvas => {
    const box = canvas.getBoundingClientRect();
    return { left: box.left, top: box.top, width: box.width, height: box.height };
  });
  const expectedPlace = ({ ratio, scale, left, top }) => ({ left, top, width: 640 * scale / ratio,
                                                             height: 480 * scale / ratio });

  for (const place of places) {
    test(`${place.width}x${place.height} at devicePixelRatio ${place.ratio}: scale ${place.scale}`, async () => {
      const page = await openPage(browser, `${server.url}?frames=2`);
      await page.setViewport({ width: place.width, height: place.height, deviceScaleFactor: place.ratio });
      await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
      assert.deepEqual(await placeOf(page), expectedPlace(place));
      await page.close();
    });
  }

  test('scaled by whole device pixels, each pixel a sharp square, black around', async () => {
    const page = await openPage(browser, `${server.url}?frames=200`);
    await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
    const { width, height, left, top, scale } = places[1];
    await page.setViewport({ width, height, deviceScaleFactor: 1 });
    await page.waitForFunction(() => document.getElementById('screen').getBoundingClientRect().width === 1280);
    const file = path.join(path.dirname(site), 'page-scale-2.png');
    await page.screenshot({ path: file });
    const shot = readPng(file);
    const frame = captureFrame(200);
    let wrong = 0;
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const cx = Math.floor((x - left) / scale), cy = Math.floor((y - top) / scale);
        const inside = cx >= 0 && cx < 640 && cy >= 0 && cy < 480;
        const at = (y * width + x) * 3, from = (cy * 640 + cx) * 3;
        for (let c = 0; c < 3; ++c) {
          if (shot.rgb[at + c] !== (inside ? frame[from + c] : 0)) ++wrong;
        }
      }
    }
    assert.equal(wrong, 0, `${wrong} channel values differ from the capture's frame scaled up`);
    await page.close();
  });
});

// The same page in Firefox: test-mode frames, and a start by a click.
describe('in Firefox', () => {
  let firefox;
  before(async () => {
    firefox = await startFirefox();
  });
  after(async () => {
    await firefox.close();
  });
  for (const frameCase of frameCases.filter(({ frame }) => [1, 781, 139, 652].includes(frame))) {
    test(`?${frameCase.query}: frame ${frameCase.frame}`, () => checkFrame(firefox, frameCase));
  }

  // Headless Firefox without a sound device keeps its audio context suspended:
  // the music is not checked there.
  test('a hidden page draws nothing and resumes where it stopped', () => checkHiddenPage(firefox, false));

  test('started by a click, paced by the display, the pictures are the capture\'s; Escape ends it', async () => {
    const page = await startByClick(firefox);
    await assertShowsCapture(page);
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.velmoraStatus.state === 'ended', { timeout: 10000 });
    assert.match(await page.$eval('#line', line => line.textContent), /see it again/);
    assert.deepEqual(page.problems, []);
    await page.close();
  });
});

test('a screenshot of the running page', async () => {
  const page = await openPage(browser, `${server.url}?frames=1000`);
  await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
  const file = path.join(path.dirname(site), 'page-screenshot.png');
  await page.screenshot({ path: file });
  assert.ok(fs.statSync(file).size > 10000);
  await page.close();
});
