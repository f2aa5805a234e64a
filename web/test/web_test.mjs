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

// Where the picture must lie on a window of `width` x `height` device
// pixels: the largest 4:3 area, centred; a whole scale where one fills it
// or leaves at most 12 % of its height unused, else sharp.
function expectedPlace(width, height) {
  const fitHeight = Math.min(height, Math.floor(width * 3 / 4)), fitWidth = Math.min(width, Math.floor(height * 4 / 3));
  const whole = Math.min(Math.floor(width / 640), Math.floor(height / 480));
  const sharp = whole < 1 || fitHeight - 480 * whole > 0.12 * fitHeight;
  const w = sharp ? fitWidth : 640 * whole, h = sharp ? fitHeight : 480 * whole;
  return { left: Math.floor((width - w) / 2), top: Math.floor((height - h) / 2), width: w, height: h, sharp };
}

// The colour of RGB image `image` (width `width`) at pixel (x, y).
const colourAt = (image, width, x, y) => [0, 1, 2].map(c => image[(y * width + x) * 3 + c]);
const distance = (a, b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

// The widths on screen of frame pixels along rows (`across`) or columns: for
// each frame pixel whose two neighbours along the axis differ from it
// clearly, and whose rows (or columns) either side match its own there, so
// that mixing across the other axis cannot change it: the screen pixels near
// its block along the line through its centre, each counted by the share of
// its colour (a pixel mixed with a neighbour counts by how far it lies from
// the neighbour's colour towards its own).
function blockWidths(shot, frame, place, across) {
  const scale = place.width / 640;
  const along = across ? 640 : 480, lines = across ? 480 : 640;
  const frameColour = (i, line) => colourAt(frame, 640, across ? i : line, across ? line : i);
  const screenColour = (position, line) => {
    const centre = Math.floor((across ? place.top : place.left) + (line + 0.5) * scale);
    return colourAt(shot.rgb, shot.width, across ? position : centre, across ? centre : position);
  };
  const start = across ? place.left : place.top;
  const widths = [];
  widths.misplaced = 0;
  for (let line = 1; line < lines - 1; line += 3) {
    for (let i = 1; i < along - 1; ++i) {
      const own = frameColour(i, line), before = frameColour(i - 1, line), after = frameColour(i + 1, line);
      if (distance(own, before) < 120 || distance(own, after) < 120) continue;
      const steady = [-1, 0, 1].every(k => [line - 1, line + 1].every(other =>
        distance(frameColour(i + k, other), frameColour(i + k, line)) === 0));
      if (!steady) continue;
      let width = 0;
      // The screen pixels whose centres lie between the neighbours' centres.
      const first = Math.ceil(start + (i - 0.5) * scale - 0.5), last = Math.floor(start + (i + 1.5) * scale - 0.5);
      for (let position = first; position <= last; ++position) {
        const shown = screenColour(position, line);
        const neighbour = position < start + (i + 0.5) * scale ? before : after;
        const towards = own.map((value, c) => value - neighbour[c]);
        const share = towards.reduce((sum, d, c) => sum + d * (shown[c] - neighbour[c]), 0) /
                      towards.reduce((sum, d) => sum + d * d, 0);
        width += Math.min(1, Math.max(0, share));
      }
      widths.push(width);
      // The screen pixel at the block's centre is nearer its own colour than
      // a neighbour's: the block lies where it should.
      const centre = screenColour(Math.floor(start + (i + 0.5) * scale), line);
      if (distance(centre, own) > Math.min(distance(centre, before), distance(centre, after))) widths.misplaced++;
    }
  }
  return widths;
}

describe('the picture on the page', () => {
  // Windows in device pixels, at each device-pixel ratio: the CSS viewport
  // is the window divided by the ratio.
  const windows = [[1280, 800], [1366, 768], [1920, 950], [1920, 1080], [2560, 1440], [3840, 2160]];
  const ratios = [1, 1.25, 1.5, 2, 3];
  const frame = 200;
  let captured;
  before(() => { captured = captureFrame(frame); });

  for (const [windowWidth, windowHeight] of windows) {
    for (const ratio of ratios) {
      const viewport = { width: Math.round(windowWidth / ratio), height: Math.round(windowHeight / ratio),
                         deviceScaleFactor: ratio };
      const across = Math.round(viewport.width * ratio), down = Math.round(viewport.height * ratio);
      const want = expectedPlace(across, down);
      const name = `${windowWidth}x${windowHeight} at devicePixelRatio ${ratio}`;
      test(`${name}: ${want.sharp ? 'sharp' : `whole scale ${want.width / 640}`}, ${want.width}x${want.height}`, async () => {
        const page = await openPage(browser, `${server.url}?frames=${frame}`);
        await page.setViewport(viewport);
        await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
        const picture = await page.evaluate(() => window.velmoraPicture);
        assert.deepEqual(picture, { ...want, factor: picture.factor });
        const file = path.join(path.dirname(site), `page-${windowWidth}x${windowHeight}-at-${ratio}.png`);
        await page.screenshot({ path: file });
        const shot = readPng(file);
        assert.deepEqual([shot.width, shot.height], [across, down]);
        // Black around the picture, on every side.
        let lit = 0;
        for (let y = 0; y < shot.height; ++y) {
          for (let x = 0; x < shot.width; ++x) {
            const inside = x >= want.left && x < want.left + want.width && y >= want.top && y < want.top + want.height;
            if (!inside && colourAt(shot.rgb, shot.width, x, y).some(c => c !== 0)) ++lit;
          }
        }
        assert.equal(lit, 0, `${lit} pixels lit around the picture`);
        if (!want.sharp) {
          // Pixel for pixel the capture's frame, each pixel a square of whole device pixels.
          const scale = want.width / 640;
          let wrong = 0;
          for (let y = 0; y < want.height; ++y) {
            for (let x = 0; x < want.width; ++x) {
              const shown = colourAt(shot.rgb, shot.width, want.left + x, want.top + y);
              const expected = colourAt(captured, 640, Math.floor(x / scale), Math.floor(y / scale));
              if (distance(shown, expected) !== 0) ++wrong;
            }
          }
          assert.equal(wrong, 0, `${wrong} pixels differ from the capture's frame scaled up`);
        } else {
          // Every frame pixel the same size within one device pixel, across and down.
          for (const across of [true, false]) {
            const widths = blockWidths(shot, captured, want, across);
            assert.ok(widths.length >= 50, `only ${widths.length} pixels to measure`);
            assert.equal(widths.misplaced, 0, 'pixels away from their place');
            // Within half a device pixel of each other and of the scale, where
            // nearest neighbour alone makes them whole pixels apart (1, 2, 1, 2)
            // and blur spreads them.
            const least = Math.min(...widths), most = Math.max(...widths);
            assert.ok(most - least <= 0.5, `${across ? 'widths' : 'heights'} from ${least} to ${most}`);
            const scale = want.width / 640;
            assert.ok(least >= scale - 0.5 && most <= scale + 0.5, `${least} to ${most} at scale ${scale}`);
            sharpSizes.push(`${name}, ${across ? 'across' : 'down'}: scale ${scale.toFixed(3)}, ` +
                            `${widths.length} pixels ${least.toFixed(2)} to ${most.toFixed(2)}`);
          }
        }
        assert.deepEqual(page.problems, []);
        await page.close();
      });
    }
  }
  const sharpSizes = [];
  after(() => fs.writeFileSync(path.join(path.dirname(site), 'page-sharp-sizes.txt'), `${sharpSizes.join('\n')}\n`));

  test('smaller than the picture, all of it shows, scaled down', async () => {
    const page = await openPage(browser, `${server.url}?frames=${frame}`);
    await page.setViewport({ width: 400, height: 300, deviceScaleFactor: 1 });
    await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
    const picture = await page.evaluate(() => window.velmoraPicture);
    assert.deepEqual(picture, { left: 0, top: 0, width: 400, height: 300, sharp: true, factor: 1 });
    const file = path.join(path.dirname(site), 'page-400x300.png');
    await page.screenshot({ path: file });
    const shot = readPng(file);
    // Scaled down, not cropped: the logo's white edge reaches across, the
    // picture's last rows are there.
    let lit = 0;
    for (let y = 0; y < 300; ++y) for (let x = 0; x < 400; ++x) lit += colourAt(shot.rgb, 400, x, y).some(c => c !== 0);
    assert.ok(lit > 400 * 300 / 10, `${lit} pixels lit`);
    await page.close();
  });

  // Headless Chromium tells no change of the ratio by itself: the page's own
  // listener on the resolution is called as a browser calls it when the window
  // moves to another screen.
  test('a change of devicePixelRatio alone places the picture again', async () => {
    const page = await browser.newPage();
    await page.evaluateOnNewDocument(() => {
      const matchMedia = window.matchMedia.bind(window);
      window.resolutionListeners = [];
      window.matchMedia = query => {
        const list = matchMedia(query);
        const listen = list.addEventListener.bind(list);
        list.addEventListener = (type, listener) => {
          window.resolutionListeners.push({ query, type, listener });
          listen(type, listener);
        };
        return list;
      };
    });
    await page.setViewport({ width: 1280, height: 720, deviceScaleFactor: 1 });
    await page.goto(`${server.url}?frames=${frame}`, { waitUntil: 'load' });
    await page.waitForFunction(() => window.velmoraStatus.state === 'stopped', { timeout: 30000 });
    const shown = async () => {
      const picture = await page.evaluate(() => window.velmoraPicture);
      return [picture.sharp ? 'sharp' : 'whole', picture.width];
    };
    assert.deepEqual(await shown(), ['sharp', 960]);
    // The same CSS size at twice the device pixels: 2560x1440, a whole 3x.
    const session = await page.target().createCDPSession();
    await session.send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 720, deviceScaleFactor: 2,
                                                               mobile: false });
    await page.waitForFunction(() => devicePixelRatio === 2);
    // The page's listeners on the resolution (others, such as the orientation's, aside).
    const resolutions = () => page.evaluate(() => window.resolutionListeners
      .filter(({ query }) => query.startsWith('(resolution')).map(({ query, type }) => [query, type]));
    assert.deepEqual(await resolutions(), [['(resolution: 1dppx)', 'change']]);
    await page.evaluate(() => window.resolutionListeners.filter(({ query }) => query.startsWith('(resolution'))
      .forEach(({ listener }) => listener()));
    assert.deepEqual(await shown(), ['whole', 1920]);
    const canvas = await page.$eval('#picture', c => [c.width, c.height]);
    assert.deepEqual(canvas, [2560, 1440]);
    // And the next change is listened for at the new ratio.
    assert.deepEqual(await resolutions(), [['(resolution: 1dppx)', 'change'], ['(resolution: 2dppx)', 'change']]);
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
