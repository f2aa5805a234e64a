// The page around the intro, as visitors meet it in headless Chromium: the
// music in step on a fast and a slow link, one line for what is missing or
// failing, the start keys, the controls, a phone, and a second visit with no
// network. Run by ./build.sh web-test after the site and the capture tool.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { KnownDevices } from 'puppeteer-core';

import { assertShowsCapture, openPage, serveSite, site, startBrowser, startFirefox } from './browser.mjs';

let browser, firefox;
before(async () => {
  browser = await startBrowser();
  firefox = await startFirefox();
});
after(async () => {
  await browser.close();
  await firefox.close();
});

const sleep = milliseconds => new Promise(resolve => setTimeout(resolve, milliseconds));
const status = page => page.evaluate(() => ({ ...window.velmoraStatus }));
const text = (page, id) => page.$eval(`#${id}`, element => element.textContent);
const visible = (page, id) => page.$eval(`#${id}`, element => element.checkVisibility({ visibilityProperty: true }));
const waitState = (page, state, timeout = 15000) =>
  page.waitForFunction(wanted => window.velmoraStatus.state === wanted, { timeout }, state);

// Each case's own server: a fresh origin, so that no service worker of
// another case serves it.
async function withServer(options, body) {
  const server = await serveSite(options);
  try {
    return await body(server);
  } finally {
    server.close();
  }
}

// The loudness of what the page sends to the speakers, over one analyser window.
const loudness = page => page.evaluate(() => {
  const analyser = window.velmoraMusic.analyser;
  const samples = new Float32Array(analyser.fftSize);
  analyser.getFloatTimeDomainData(samples);
  return Math.sqrt(samples.reduce((sum, s) => sum + s * s, 0) / samples.length);
});
async function loudest(page) {
  let level = 0;
  for (let i = 0; i < 10; ++i, await sleep(40)) level = Math.max(level, await loudness(page));
  return level;
}

const MusicLost = 'The music could not be loaded; the intro plays silently.';

describe('the music in step with the picture', () => {
  // On the capture's timeline the music starts 0.3 s before frame 1, so
  // frame 120 stands at 0.3 s + 119/60 s into the song.
  const songAtFrame120 = 0.3 + 119 / 60;
  // `busy`: the page's main thread held that long as the music starts, as
  // on a loaded machine, so that frame 1 comes late.
  const links = [
    { name: 'at full speed', rate: 0 },
    { name: 'at 200 KB/s, the start clicked while the player loads', rate: 200 * 1024 },
    { name: 'at full speed with frame 1 late on a busy page', rate: 0, busy: 450 },
  ];
  for (const { name, rate, busy } of links) {
    test(name, () => withServer({ rate }, async server => {
      const page = await openPage(browser, server.url);
      await waitState(page, 'waiting');
      // The player loads before the gesture, and says how far it has come.
      const before = await page.evaluate(() => ({ ...window.velmoraMusic }));
      assert.ok(before.loaded > 0, 'the player is loading before the click');
      if (rate) {
        assert.equal(before.ready, false);
        assert.match(await text(page, 'line'), /Loading the music: \d+ %/);
      }
      await page.mouse.click(400, 300);
      if (rate) {
        assert.match(await text(page, 'line'), /Loading the music: \d+ %; the show starts when it is ready/);
        assert.equal(await visible(page, 'progress'), true);
      }
      if (busy) {
        await page.waitForFunction(() => window.velmoraMusic.positionAt > 0, { timeout: 40000, polling: 1 });
        await page.evaluate(milliseconds => {
          for (const until = performance.now() + milliseconds; performance.now() < until;);
        }, busy);
      }
      await page.waitForFunction(() => window.velmoraStatus.frame > 120, { timeout: 40000 });
      const song = await page.evaluate(() => window.velmoraTimings.songAtFrame120);
      assert.ok(Math.abs(song - songAtFrame120) <= 0.05,
                `the song at frame 120 is at ${song.toFixed(3)} s, the capture's at ${songAtFrame120.toFixed(3)} s`);
      assert.ok(await loudest(page) > 0.01, 'the music is heard');
      assert.deepEqual(page.problems, []);
      await page.close();
    }));
  }
});

// In Chromium and in Firefox.
for (const [browserName, inBrowser] of [['Chromium', () => browser], ['Firefox', () => firefox]]) {
describe(`one line for what is wrong, in ${browserName}`, () => {
  // The player's file missing, cut off or broken: the page says so before
  // the start, promises no sound, and the intro runs silently.
  const playerFaults = [
    { name: 'missing (404)', fault: { missing: ['libopenmpt.worklet.js'] } },
    { name: 'cut off by a dropped connection', fault: { drop: ['libopenmpt.worklet.js'] } },
    { name: 'broken', fault: { garbled: ['libopenmpt.worklet.js'] } },
  ];
  for (const { name, fault } of playerFaults) {
    test(`the player's file ${name}: the music could not be loaded, the intro plays silently`,
         () => withServer(fault, async server => {
           const page = await openPage(inBrowser(), server.url);
           await page.waitForFunction(text => document.getElementById('note').textContent === text,
                                      { timeout: 15000 }, MusicLost);
           await waitState(page, 'waiting');
           assert.equal(await text(page, 'line'), 'Velmora: click or press a key to start.');
           await page.mouse.click(400, 300);
           await page.waitForFunction(() => window.velmoraStatus.frame >= 30, { timeout: 10000 });
           await assertShowsCapture(page);
           assert.equal(await page.evaluate(() => window.velmoraMusic.playing), false);
           assert.equal(await text(page, 'status'), '', 'said once, before the start');
           await page.close();
         }));
  }

  test('an audio context the browser keeps suspended: one line while the intro runs', async () => {
    const page = await inBrowser().newPage();
    // As with no sound device: the context stays suspended, whatever the page asks.
    await page.evaluateOnNewDocument(() => {
      window.AudioContext = class extends AudioContext {
        constructor(...options) {
          super(...options);
          this.suspend();
        }
        resume() {
          return new Promise(() => {});
        }
      };
    });
    await withServer({}, async server => {
      await page.goto(server.url);
      await waitState(page, 'waiting');
      await page.mouse.click(400, 300);
      await page.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: 10000 });
      assert.match(await text(page, 'status'), /^The sound could not be started .* the intro plays silently\.$/);
      assert.equal((await status(page)).state, 'running');
      assert.equal(await text(page, 'note'), '');
      // It fades after a few seconds, off the picture.
      await page.waitForFunction(() => document.getElementById('status').classList.contains('faded'),
                                 { timeout: 10000 });
    });
    await page.close();
  });

  // Headless Firefox has no sound device: its worklet never runs, so it never decodes.
  const noSound = browserName === 'Firefox' && 'headless Firefox runs no worklet without a sound device';
  test('a module the player cannot decode: one line while the intro runs', { skip: noSound }, async () => {
    const page = await inBrowser().newPage();
    // The player is handed bytes that are no module.
    await page.evaluateOnNewDocument(() => {
      const send = MessagePort.prototype.postMessage;
      MessagePort.prototype.postMessage = function (message, ...rest) {
        if (message && message.cmd === 'play') message = { cmd: 'play', val: new ArrayBuffer(16) };
        return send.call(this, message, ...rest);
      };
    });
    await withServer({}, async server => {
      await page.goto(server.url);
      await waitState(page, 'waiting');
      await page.mouse.click(400, 300);
      await page.waitForFunction(() => document.getElementById('status').textContent !== '', { timeout: 10000 });
      assert.equal(await text(page, 'status'), 'The music could not be decoded; the intro plays silently.');
      assert.equal((await status(page)).state, 'running');
    });
    await page.close();
  });

  // What keeps the intro from running is found before anything is offered,
  // in one line; a network that drops everything gets that line alone.
  const cannotRun = [
    { name: 'velmora.wasm missing', fault: { missing: ['velmora.wasm'] }, line: /velmora\.wasm is missing/ },
    { name: 'a network that drops every file', fault: { drop: ['velmora.wasm', 'libopenmpt.worklet.js'] },
      line: /velmora\.wasm did not arrive whole/ },
    { name: 'no WebAssembly SIMD', fault: {}, line: /needs WebAssembly with SIMD/,
      before: () => { WebAssembly.validate = () => false; } },
    { name: 'no WebAssembly', fault: {}, line: /needs WebAssembly, which this browser does not offer/,
      before: () => { delete window.WebAssembly; } },
  ];
  for (const { name, fault, line, before } of cannotRun) {
    test(`${name}: one line, and no start offered`, () => withServer(fault, async server => {
      const page = await inBrowser().newPage();
      if (before) await page.evaluateOnNewDocument(before);
      await page.goto(server.url);
      await waitState(page, 'failed');
      await sleep(500);  // the player's own failure, where it has one, comes too
      assert.match(await text(page, 'line'), line);
      assert.equal(await text(page, 'note'), '');
      assert.equal(await visible(page, 'play'), false);
      await page.keyboard.press('Enter');
      await page.mouse.click(400, 300);
      await sleep(300);
      assert.deepEqual(await status(page), { state: 'failed', frame: 0 });
      await page.close();
    }));
  }
});
}

describe('starting and the controls', () => {
  let server;
  before(async () => {
    server = await serveSite();
  });
  after(() => server.close());

  // Only a real start key starts the show: no bare modifier, no key the
  // browser keeps for itself.
  const keys = [
    { keys: ['Shift'], starts: false }, { keys: ['Control'], starts: false }, { keys: ['Alt'], starts: false },
    { keys: ['Meta'], starts: false }, { keys: ['Control', 'Tab'], starts: false },
    { keys: ['Control', 'KeyL'], starts: false }, { keys: ['Tab'], starts: false },
    { keys: ['Enter'], starts: true }, { keys: [' '], starts: true }, { keys: ['KeyA'], starts: true },
  ];
  const inBrowsers = [['Chromium', () => browser], ['Firefox', () => firefox]];
  for (const [[browserName, inBrowser], { keys: pressed, starts }] of inBrowsers.flatMap(b => keys.map(k => [b, k]))) {
    const name = pressed.join('+').replace(' ', 'Space');
    test(`in ${browserName}, ${name} ${starts ? 'starts' : 'does not start'} the show`, async () => {
      const page = await openPage(inBrowser(), server.url);
      await waitState(page, 'waiting');
      for (const key of pressed) await page.keyboard.down(key);
      for (const key of [...pressed].reverse()) await page.keyboard.up(key);
      await sleep(300);
      assert.equal((await status(page)).state, starts ? 'running' : 'waiting');
      await page.close();
    });
  }

  test('a starting indicator through the pauses, gone with the first frame', async () => {
    const page = await openPage(browser, server.url);
    await waitState(page, 'waiting');
    await page.mouse.click(400, 300);
    await sleep(300);
    assert.equal((await status(page)).frame, 0);
    assert.equal(await visible(page, 'starting'), true);
    await page.waitForFunction(() => window.velmoraStatus.frame >= 1, { timeout: 10000 });
    assert.equal(await visible(page, 'starting'), false);
    await page.close();
  });

  test('M mutes and unmutes, the fade\'s volume untouched; the controls hide and come back', async () => {
    const page = await openPage(browser, server.url);
    await waitState(page, 'waiting');
    await page.mouse.click(400, 300);
    await page.waitForFunction(() => window.velmoraStatus.frame >= 60, { timeout: 10000 });
    assert.ok(await loudest(page) > 0.01, 'heard before muting');
    await page.keyboard.press('KeyM');
    assert.equal(await page.$eval('#mute', button => button.getAttribute('aria-pressed')), 'true');
    await sleep(100);
    assert.equal(await loudest(page), 0, 'nothing heard while muted');
    assert.equal(await page.evaluate(() => window.velmoraMusic.player.gain.gain.value), 1);
    await page.keyboard.press('KeyM');
    await sleep(100);
    assert.ok(await loudest(page) > 0.01, 'heard again');

    // Three seconds after the last movement the controls go; a movement
    // brings them back.
    await page.waitForFunction(() => !document.getElementById('controls').checkVisibility({ visibilityProperty: true }),
                               { timeout: 6000 });
    await page.mouse.move(300, 200);
    await page.mouse.move(310, 210);
    assert.equal(await visible(page, 'controls'), true);
    // The mute button does what M does.
    await page.click('#mute');
    assert.equal(await page.evaluate(() => window.velmoraMusic.player.mute.gain.value), 0);
    await page.close();
  });

  test('F goes full screen and back; the end control fades out like Escape', async () => {
    const page = await openPage(browser, server.url);
    await waitState(page, 'waiting');
    await page.mouse.click(400, 300);
    await page.waitForFunction(() => window.velmoraStatus.frame >= 30, { timeout: 10000 });
    await page.keyboard.press('KeyF');
    await page.waitForFunction(() => document.fullscreenElement !== null, { timeout: 5000 });
    await page.keyboard.press('KeyF');
    await page.waitForFunction(() => document.fullscreenElement === null, { timeout: 5000 });
    await page.mouse.move(200, 200);
    const endedFrom = (await status(page)).frame;
    await page.click('#end');
    await waitState(page, 'ended', 10000);
    // The 128 frames of the fade, then the end screen.
    assert.ok((await status(page)).frame >= endedFrom + 127);
    assert.match(await text(page, 'line'), /see it again/);
    assert.deepEqual(page.problems, []);
    await page.close();
  });

  test('the page names the intro, its makers, its licences; link previews; accessible names', async () => {
    const page = await openPage(browser, server.url);
    await waitState(page, 'waiting');
    const meta = await page.evaluate(() => Object.fromEntries([...document.querySelectorAll('meta[property]')]
      .map(tag => [tag.getAttribute('property'), tag.content])));
    assert.equal(meta['og:title'], 'Velmora');
    assert.match(meta['og:description'], /demo intro/);
    assert.ok(fs.existsSync(path.join(site, meta['og:image'])), `the preview ${meta['og:image']} is on the site`);
    assert.match(await text(page, 'overlay'), /Ember Crew/);
    const links = await page.$$eval('#about a', anchors => anchors.map(anchor => anchor.href));
    assert.ok(links.length >= 4);
    for (const link of links) assert.equal((await fetch(link)).status, 200, link);
    const names = await page.$$eval('canvas, button', items => items.map(item => item.getAttribute('aria-label')));
    assert.ok(names.every(name => name && name.length > 2), `every control has a name: ${names}`);
    assert.equal(await page.$eval('#line', line => line.closest('[aria-live]') !== null), true);
    await page.close();
  });
});

test('on a phone: tap wording, a turn hint in portrait, a tap starts, the end control ends', async () => {
  await withServer({}, async server => {
    const page = await browser.newPage();
    await page.emulate(KnownDevices['Pixel 5']);
    await page.goto(server.url);
    await waitState(page, 'waiting');
    await page.waitForFunction(() => window.velmoraMusic.ready, { timeout: 10000 });
    assert.equal(await text(page, 'line'), 'Velmora: tap to start (with sound).');
    assert.match(await text(page, 'hint'), /Turn the device sideways/);
    await page.screenshot({ path: path.join(path.dirname(site), 'page-phone-waiting.png') });
    await page.tap('#play');
    await page.waitForFunction(() => window.velmoraStatus.frame >= 30, { timeout: 10000 });
    await page.touchscreen.tap(100, 100);
    assert.equal(await visible(page, 'end'), true);
    await page.screenshot({ path: path.join(path.dirname(site), 'page-phone-running.png') });
    await page.tap('#end');
    await waitState(page, 'ended', 10000);
    assert.match(await text(page, 'line'), /Tap to see it again/);
    await page.close();
  });
});

// Headless Firefox has no sound device: there the offline visit is checked
// for its pictures only.
const offlineCases = [['Chromium', () => browser, true], ['Firefox', () => firefox, false]];
for (const [browserName, inBrowser, sound] of offlineCases) {
  test(`in ${browserName}, loaded once, the page starts${sound ? ' and plays with sound' : ''} with the server gone`,
       async () => {
    const server = await serveSite();
    const page = await openPage(inBrowser(), server.url);
    await page.waitForFunction(() => navigator.serviceWorker.controller !== null, { timeout: 20000 });
    server.close();
    assert.equal(await page.evaluate(url => fetch(`${url}no-such-file`).then(() => 'answered', () => 'gone'),
                                     server.url), 'gone');
    page.problems.length = 0;  // the probe's own failed fetch
    await page.reload({ waitUntil: 'load' });
    await waitState(page, 'waiting');
    assert.equal(await text(page, 'note'), '');
    await page.mouse.click(400, 300);
    await page.waitForFunction(() => window.velmoraStatus.frame >= 60, { timeout: 10000 });
    await assertShowsCapture(page);
    if (sound) assert.ok(await loudest(page) > 0.01, 'the music is heard');
    assert.deepEqual(page.problems, []);
    await page.close();
  });
}
