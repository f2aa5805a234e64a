// The page around the intro: starts it at the first click or key (at once in
// test mode), shows its frames on the canvas at a whole-number scale, hands it
// keys and the page's visibility, paces it by the display's refreshes, and
// plays its music through chiptune3 (libopenmpt in an AudioWorklet).
'use strict';

(() => {
  const Width = 640;
  const Height = 480;
  // Event kinds handed to the program (platform/web/window.cpp reads them).
  const KeyDown = 1, KeyUp = 2, Hidden = 3, Shown = 4, PointerMoved = 5;

  const screen = document.getElementById('screen');
  const line = document.getElementById('line');
  const note = document.getElementById('note');
  const status = { state: 'waiting', frame: 0 };
  window.velmoraStatus = status;

  // ?frames=N&escape-at=F&lose-surfaces-at=F&inactive=F:G, as velmora-capture
  // takes them: null without any of them, a text when one is malformed.
  const MaxFrames = 100000000;
  function parseTestOptions(search) {
    const query = new URLSearchParams(search);
    const names = ['frames', 'escape-at', 'lose-surfaces-at', 'inactive'];
    if (!names.some(name => query.has(name))) return null;
    const number = (name, low) => {
      const text = query.get(name);
      if (text === null) return 0;
      if (!/^[0-9]{1,9}$/.test(text) || Number(text) < low || Number(text) > MaxFrames) {
        throw `${name} needs a whole number from ${low} to ${MaxFrames}`;
      }
      return Number(text);
    };
    const options = { frames: 600, escapeAt: number('escape-at', 1), loseSurfacesAt: number('lose-surfaces-at', 2),
                      inactiveFrom: 0, inactiveUntil: 0 };
    if (query.has('frames')) options.frames = number('frames', 1);
    if (query.has('inactive')) {
      const span = /^([0-9]{1,9}):([0-9]{1,9})$/.exec(query.get('inactive'));
      if (!span || Number(span[1]) < 1 || Number(span[1]) >= Number(span[2]) || Number(span[2]) > MaxFrames) {
        throw 'inactive needs F:G with 1 <= F < G';
      }
      options.inactiveFrom = Number(span[1]);
      options.inactiveUntil = Number(span[2]);
    }
    return options;
  }

  // Win32 virtual-key codes of the keys the program may see.
  function virtualKey(event) {
    const key = event.key;
    if (/^[a-zA-Z0-9]$/.test(key)) return key.toUpperCase().charCodeAt(0);
    const f = /^F([1-9]|1[0-2])$/.exec(key);
    if (f) return 0x6F + Number(f[1]);
    const named = { Escape: 0x1B, Enter: 0x0D, ' ': 0x20, Backspace: 0x08, Tab: 0x09, ArrowLeft: 0x25,
                    ArrowUp: 0x26, ArrowRight: 0x27, ArrowDown: 0x28, Shift: 0x10, Control: 0x11, Alt: 0x12 };
    return named[key] || 0;
  }

  // The canvas at the largest whole number of device pixels per canvas pixel
  // that fits the window (at least one), centred on whole device pixels.
  function placeScreen() {
    const ratio = window.devicePixelRatio || 1;
    const across = Math.round(window.innerWidth * ratio), down = Math.round(window.innerHeight * ratio);
    const scale = Math.max(1, Math.min(Math.floor(across / Width), Math.floor(down / Height)));
    const left = Math.floor((across - Width * scale) / 2), top = Math.floor((down - Height * scale) / 2);
    screen.style.width = `${Width * scale / ratio}px`;
    screen.style.height = `${Height * scale / ratio}px`;
    screen.style.left = `${left / ratio}px`;
    screen.style.top = `${top / ratio}px`;
  }

  function fullScreenElement() {
    return document.fullscreenElement || document.webkitFullscreenElement || null;
  }

  // Full screen for the whole page; Escape goes to the intro where the
  // browser can lock the keyboard, else the browser's first Escape leaves.
  function toggleFullScreen() {
    const root = document.documentElement;
    if (fullScreenElement()) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
      return;
    }
    const request = root.requestFullscreen || root.webkitRequestFullscreen;
    if (!request) return;
    const entered = request.call(root);
    if (entered && entered.then && navigator.keyboard && navigator.keyboard.lock) {
      entered.then(() => navigator.keyboard.lock(['Escape'])).catch(() => {});
    }
  }

  // Events waiting for the program, and its wait for them.
  const events = [];
  let eventWaiter = null;
  function post(kind, value) {
    events.push([kind, value]);
    if (eventWaiter) eventWaiter();
  }

  // Refreshes: the program waits for a number of them after each frame and
  // learns the last one's timestamp, from which it measures the refresh interval.
  let refresh = null;  // the program's wait: {left, wake}
  let refreshAsked = false;
  function askRefresh() {
    if (refreshAsked) return;
    refreshAsked = true;
    requestAnimationFrame(onRefresh);
  }
  let refreshTime = 0;  // the timestamp of the refresh the program woke for
  // Ends the program's wait, telling it the refresh's timestamp (-1: none came).
  function endRefreshWait(time) {
    const wake = refresh.wake;
    refresh = null;
    wake(time);
  }
  function onRefresh(time) {
    refreshAsked = false;
    refreshTime = time;
    if (!refresh) return;
    if (--refresh.left > 0) return askRefresh();
    endRefreshWait(time);
  }

  // Timings the measurements read: composition of each test-mode frame,
  // the gesture and the first frame, and for each frame when it was put on
  // the canvas and the timestamp of the refresh it was drawn in.
  const timings = { compositionMs: 0, composedFrames: 0, gestureAt: 0, firstFrameAt: 0,
                    shownAt: new Float64Array(4096), refreshAt: new Float64Array(4096), shown: 0 };
  window.velmoraTimings = timings;

  // The music: one player, made at the gesture; what the program asks of it
  // before the worklet is ready is done once it is.
  const music = { player: null, ready: false, pending: [], position: 0, analyser: null, playing: false };
  window.velmoraMusic = music;
  // AudioWorklet exists only on secure pages; a page from disk may load no module.
  const musicPossible = window.isSecureContext && typeof AudioWorkletNode !== 'undefined' &&
                        location.protocol !== 'file:';
  // The audio context is made within the gesture, as every browser allows.
  function startMusicPlayer() {
    if (!musicPossible) {
      note.textContent = 'The music needs a secure page (HTTPS); the intro plays without it.';
      return Promise.resolve();
    }
    const context = new AudioContext();
    context.resume();
    return import('./chiptune3.js').then(({ ChiptuneJsPlayer }) => {
      // Stereo separation as the desktop player's: half of hard left and right.
      const player = new ChiptuneJsPlayer({ repeatCount: -1, stereoSeparation: 50, context });
      music.player = player;
      music.analyser = context.createAnalyser();
      player.gain.connect(context.destination);
      player.gain.connect(music.analyser);
      player.onInitialized(() => {
        music.ready = true;
        music.pending.forEach(action => action());
        music.pending = [];
      });
      player.onProgress(progress => { music.position = progress.pos; });
    }).catch(error => {
      console.error(error);
      note.textContent = 'The music could not be started; the intro plays without it.';
    });
  }
  function whenMusicReady(action) {
    if (!music.player) return;
    if (music.ready) action();
    else music.pending.push(action);
  }

  let testOptions = null;
  try {
    testOptions = parseTestOptions(location.search);
  } catch (problem) {
    line.textContent = `Velmora: ${problem}.`;
    return;
  }
  const testMode = testOptions !== null;
  let frame = null;  // the ImageData over the program's picture
  const canvas = screen.getContext('2d');

  // What the program calls (web/library_velmora.js passes the calls on).
  const hooks = {
    testMode,
    testOptions: testMode ? [testOptions.frames, testOptions.escapeAt, testOptions.loseSurfacesAt,
                             testOptions.inactiveFrom, testOptions.inactiveUntil] : [0, 0, 0, 0, 0],
    showFrame(heap, pixels, count, compositionMs) {
      if (!frame || frame.data.buffer !== heap.buffer) {
        frame = new ImageData(new Uint8ClampedArray(heap.buffer, pixels, Width * Height * 4), Width, Height);
      }
      canvas.putImageData(frame, 0, 0);
      status.frame = count;
      const now = performance.now();
      if (count === 1) timings.firstFrameAt = now;
      timings.refreshAt[timings.shown % timings.refreshAt.length] = refreshTime;
      timings.shownAt[timings.shown++ % timings.shownAt.length] = now;
      if (compositionMs >= 0) {
        timings.compositionMs += compositionMs;
        timings.composedFrames++;
      }
    },
    waitRefreshes(count, wake) {
      // No refreshes come while hidden: a timer stands in.
      if (document.hidden) return setTimeout(() => wake(-1), 1000 / 60);
      refresh = { left: count, wake };
      askRefresh();
    },
    waitEvent(milliseconds, wake) {
      if (events.length) return wake();
      const timer = setTimeout(() => { eventWaiter = null; wake(); }, milliseconds);
      eventWaiter = () => { clearTimeout(timer); eventWaiter = null; wake(); };
    },
    nextEvent: () => events.shift(),
    isFullScreen: () => fullScreenElement() !== null,
    showPointer(shown) { screen.style.cursor = shown ? 'default' : 'none'; },
    playMusic(bytes, loop) {
      music.playing = true;
      whenMusicReady(() => {
        music.player.setRepeatCount(loop ? -1 : 0);
        music.player.play(bytes);
      });
    },
    // 0 to 64, as the program's player takes it; linear gain.
    setMusicVolume(volume) {
      whenMusicReady(() => music.player.setVol(volume / 64));
    },
    runMusic(running) {
      if (music.player) music.player.context[running ? 'resume' : 'suspend']();
    },
    stopMusic() {
      music.playing = false;
      whenMusicReady(() => music.player.stop());
    },
    showMessage(caption, text) {
      console.error(`${caption}: ${text}`);
      note.textContent = `${caption}: ${text}`;
    },
    ended() {
      status.state = testMode ? 'stopped' : 'ended';
      if (testMode) return;
      if (music.player) music.player.context.close();
      screen.hidden = true;
      line.textContent = 'The show is over. Click or press a key to see it again.';
      const again = () => location.reload();
      window.addEventListener('keydown', again);
      window.addEventListener('mousedown', again);
    },
  };

  window.addEventListener('resize', placeScreen);
  placeScreen();

  let inFullScreen = false;
  let leftFullScreenAt = -Infinity;
  function listen() {
    window.addEventListener('keydown', event => {
      if (event.altKey && event.key === 'Enter') {
        event.preventDefault();
        if (!event.repeat) toggleFullScreen();
        return;
      }
      // The browser keeps its own keys (F5, F11, Ctrl+...): only Alt+Enter is the page's.
      const key = virtualKey(event);
      if (key !== 0) post(KeyDown, key | (event.repeat ? 0x10000 : 0) | (event.altKey ? 0x20000 : 0));
    });
    window.addEventListener('keyup', event => {
      const key = virtualKey(event);
      if (key !== 0) post(KeyUp, key | (event.altKey ? 0x20000 : 0));
    });
    screen.addEventListener('dblclick', toggleFullScreen);
    screen.addEventListener('mousemove', () => post(PointerMoved, 0));
    // Hidden while in full screen loses the surfaces, as on the desktop.
    // Chromium leaves full screen when its tab is hidden: by then the page
    // reads as out of full screen, and the change is told just before or
    // after. So the page counts itself in full screen until told otherwise,
    // and a leave told just before hiding was the hiding's own.
    const noteFullScreen = () => {
      if (!fullScreenElement()) leftFullScreenAt = performance.now();
      inFullScreen = fullScreenElement() !== null;
    };
    document.addEventListener('fullscreenchange', noteFullScreen);
    document.addEventListener('webkitfullscreenchange', noteFullScreen);
    document.addEventListener('visibilitychange', () => {
      if (document.hidden) {
        const hiddenInFullScreen = inFullScreen || performance.now() - leftFullScreenAt < 250;
        post(Hidden, hiddenInFullScreen ? 1 : 0);
        if (refresh) endRefreshWait(-1);  // no refreshes come while hidden
      } else {
        post(Shown, 0);
      }
    });
  }

  function run(module) {
    status.state = 'running';
    screen.hidden = false;
    line.textContent = '';
    listen();
    module.callMain([]);
  }

  // Opened from disk, the browser fetches nothing beside the page: the
  // program's code comes in a script of its own (velmora-wasm.js, base64).
  const fromDisk = location.protocol === 'file:';
  const program = new Promise((resolve, reject) => {
    if (!fromDisk) return resolve(undefined);
    const script = document.createElement('script');
    script.src = 'velmora-wasm.js';
    script.onload = () => resolve(Uint8Array.from(atob(window.velmoraWasm), c => c.charCodeAt(0)));
    script.onerror = reject;
    document.head.appendChild(script);
  });
  const loading = program.then(wasmBinary => VelmoraModule({
    noInitialRun: true,
    wasmBinary,
    velmora: hooks,
    print: text => console.log(text),
    printErr: text => console.warn(text),
  }));
  const failed = error => {
    console.error(error);
    line.textContent = 'Velmora could not be loaded here: it needs WebAssembly, served over HTTP(S).';
  };
  if (testMode) {
    loading.then(run, failed);
    return;
  }
  line.textContent = `Velmora: click or press a key to start${musicPossible ? ' (with sound)' : ''}.`;
  let started = false;
  const start = event => {
    if (started || (event.type === 'keydown' && event.altKey)) return;
    started = true;
    timings.gestureAt = performance.now();
    line.textContent = '';
    const player = startMusicPlayer();
    loading.then(module => player.then(() => run(module)), failed);
  };
  window.addEventListener('keydown', start);
  window.addEventListener('mousedown', start);
  window.addEventListener('touchend', start);
})();
