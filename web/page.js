// The page around the intro: loads the program and the music player as soon
// as it is shown, says what is missing before it offers anything, starts the
// intro at a click, a tap or a start key (at once in test mode), shows its
// frames placed and scaled by the program's placement rule, hands it keys
// and the page's visibility, paces it by the display's refreshes, plays its
// music through chiptune3's worklet (libopenmpt in an AudioWorklet), and
// offers full screen, mute and an end control while it runs.
'use strict';

(() => {
  const Width = 640;
  const Height = 480;

  const element = id => document.getElementById(id);
  const screen = element('screen');
  // What the page shows: a canvas over the whole window, one canvas pixel
  // to a device pixel, black but for the picture. At a whole scale the frame
  // is drawn onto it with nearest neighbour; the sharp method draws it scaled
  // up by a whole factor with nearest neighbour into `scaled`, then filtered
  // linearly down to the picture's area.
  const picture = element('picture');
  const pictureContext = picture.getContext('2d');
  const scaled = document.createElement('canvas');
  const scaledContext = scaled.getContext('2d');
  const overlay = element('overlay');
  const playButton = element('play');
  const progressBar = element('progress');
  const line = element('line');
  const note = element('note');
  const hint = element('hint');
  const starting = element('starting');
  const controls = element('controls');
  const statusLine = element('status');
  const status = { state: 'loading', frame: 0 };
  window.velmoraStatus = status;

  // ?frames=N&escape-at=F&inactive=F:G&lose-surfaces-at=F, as velmora-capture
  // takes them: null without any of them, else the address's options, which
  // the program asks for by name, reads and checks.
  function testOptionTexts(search) {
    const query = new URLSearchParams(search);
    const names = ['frames', 'escape-at', 'inactive', 'lose-surfaces-at'];
    return names.some(name => query.has(name)) ? query : null;
  }

  // A key that starts the show: not a bare modifier, not one the browser or
  // the page's focus keeps (Ctrl+Tab, Ctrl+L, F5, Tab), not Escape.
  const ModifierKeys = new Set(['Shift', 'Control', 'Alt', 'AltGraph', 'Meta', 'OS', 'Super', 'Hyper', 'Fn',
                                'CapsLock', 'NumLock', 'ScrollLock']);
  function isStartKey(event) {
    if (event.repeat || event.ctrlKey || event.metaKey || event.altKey) return false;
    return !ModifierKeys.has(event.key) && !/^F[0-9]+$/.test(event.key) && event.key !== 'Tab' &&
           event.key !== 'Escape' && event.key !== 'Unidentified' && event.key !== 'Dead';
  }

  // The picture placement rule, in device pixels (the program's, asked once
  // it is loaded).
  let picturePlace = null;  // (width, height) => the place
  let place = null;
  function placeScreen() {
    if (!picturePlace) return;
    const ratio = window.devicePixelRatio || 1;
    picture.width = Math.round(window.innerWidth * ratio);
    picture.height = Math.round(window.innerHeight * ratio);
    place = picturePlace(picture.width, picture.height);
    window.velmoraPicture = place;  // for the tests: where the picture is, and how it is scaled
    scaled.width = Width * place.factor;
    scaled.height = Height * place.factor;
    pictureContext.fillStyle = '#000';
    pictureContext.fillRect(0, 0, picture.width, picture.height);
    drawPicture();
    watchRatio(ratio);
  }

  // The frame onto the page's canvas where the place says.
  function drawPicture() {
    if (!place) return;
    let source = screen;
    if (place.sharp && place.factor > 1) {
      scaledContext.imageSmoothingEnabled = false;
      scaledContext.drawImage(screen, 0, 0, scaled.width, scaled.height);
      source = scaled;
    }
    pictureContext.imageSmoothingEnabled = place.sharp;
    pictureContext.imageSmoothingQuality = 'low';
    pictureContext.drawImage(source, place.left, place.top, place.width, place.height);
  }

  // Device pixels per CSS pixel that change without a resize (the window
  // moved to another screen, the page zoomed) place the picture again.
  let ratioQuery = null;
  function watchRatio(ratio) {
    if (ratioQuery && ratioQuery.ratio === ratio) return;
    if (ratioQuery) ratioQuery.list.removeEventListener('change', placeScreen);
    const list = window.matchMedia(`(resolution: ${ratio}dppx)`);
    list.addEventListener('change', placeScreen);
    ratioQuery = { ratio, list };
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
    if (entered && entered.then) {
      entered.then(() => navigator.keyboard && navigator.keyboard.lock && navigator.keyboard.lock(['Escape']))
        .catch(() => {});
    }
  }

  // Events waiting for the program, and its wait for them: each by the
  // browser's names, its type and for keys KeyboardEvent.code and flags, which
  // platform/web/window.cpp turns into the program's messages.
  const events = [];
  let eventWaiter = null;
  function post(event) {
    events.push(event);
    if (eventWaiter) eventWaiter();
  }
  const postKey = (type, event) => post({ type, code: event.code, repeat: event.repeat, alt: event.altKey });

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
  // the gesture and the first frame, how far the song was ahead of its lead
  // at frame 1 and where it stood when frame 120 was put on the canvas, and
  // for each frame when it was put on the canvas and the timestamp of the
  // refresh it was drawn in.
  const timings = { compositionMs: 0, composedFrames: 0, gestureAt: 0, firstFrameAt: 0, songAtFrame120: -1,
                    musicAheadAtFrame1: 0, shownAt: new Float64Array(4096), refreshAt: new Float64Array(4096),
                    shown: 0 };
  window.velmoraTimings = timings;

  // A line in the corner while the show runs, beside the controls; it fades
  // after a few seconds so that it does not stay over the picture.
  let statusTimer = 0;
  function tellWhileRunning(text) {
    statusLine.textContent = text;
    statusLine.classList.remove('faded');
    clearTimeout(statusTimer);
    statusTimer = setTimeout(() => statusLine.classList.add('faded'), 6000);
  }

  // The music: one player, loaded as soon as the page is shown. Its audio
  // context is made at once (held by the browser until the gesture) so that
  // the worklet is ready when the visitor starts. `failure` is the one line
  // that says why there is no music.
  const music = { player: null, ready: false, failure: '', position: 0, positionAt: 0, analyser: null,
                  playing: false, muted: false, loaded: 0, total: 0 };
  window.velmoraMusic = music;
  // AudioWorklet exists only on secure pages; a page from disk may load no module.
  const musicPossible = window.isSecureContext && typeof AudioWorkletNode !== 'undefined' &&
                        location.protocol !== 'file:';
  const MusicLost = 'The music could not be loaded; the intro plays silently.';
  const SoundOff = 'The sound could not be started (no sound device, or the browser keeps it off); ' +
                   'the intro plays silently.';

  // A file's bytes, counting them into `counter` as they come; a missing
  // file, an HTTP error or a connection that drops rejects.
  async function fetchCounted(name, counter) {
    const response = await fetch(name);
    if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
    const size = Number(response.headers.get('Content-Length')) || 0;
    counter.total += size;
    const reader = response.body.getReader();
    const parts = [];
    let length = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      parts.push(value);
      length += value.length;
      counter.loaded += value.length;
      showProgress();
    }
    if (size && length !== size) throw new Error(`${name}: ${length} of ${size} bytes`);
    const bytes = new Uint8Array(length);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.length;
    }
    return bytes;
  }

  // The site's build, which names the service worker's cache.
  const Build = document.documentElement.dataset.build;
  const offlinePossible = 'serviceWorker' in navigator && window.isSecureContext && /^[0-9a-f]+$/.test(Build);
  const cacheName = `velmora-${Build}`;
  // Files the page has loaded itself go into that cache as they are, so that
  // the worker, installed afterwards, does not fetch them again.
  let cacheFilled = Promise.resolve();
  function keepInCache(files) {
    if (!offlinePossible || !window.caches) return;
    cacheFilled = caches.open(cacheName).then(cache => Promise.all(Object.entries(files).map(([name, bytes]) =>
      cache.put(name, new Response(bytes, { headers: { 'Content-Type': 'text/javascript',
                                                       'Content-Length': `${bytes.length}` } })))))
      .catch(error => console.warn(error));
  }
  // Once everything is loaded: the worker that keeps the site for offline visits.
  function keepSiteOffline() {
    if (!offlinePossible || testMode) return;
    cacheFilled.then(() => navigator.serviceWorker.register('service-worker.js'))
      .catch(error => console.warn(error));
  }

  const scriptUrl = content => URL.createObjectURL(new Blob([content], { type: 'text/javascript' }));

  // chiptune3's worklet imports libopenmpt's beside it; both come from the
  // bytes already loaded, so that nothing is fetched twice.
  async function loadPlayer() {
    const context = new AudioContext();
    const [worklet, library] = await Promise.all([fetchCounted('chiptune3.worklet.js', music),
                                                  fetchCounted('libopenmpt.worklet.js', music)]);
    keepInCache({ 'chiptune3.worklet.js': worklet, 'libopenmpt.worklet.js': library });
    const source = new TextDecoder().decode(worklet);
    const importName = "'./libopenmpt.worklet.js'";
    if (!source.includes(importName)) throw new Error('chiptune3.worklet.js: no import of libopenmpt');
    const workletUrl = scriptUrl(source.replace(importName, JSON.stringify(scriptUrl(library))));
    await context.audioWorklet.addModule(workletUrl);
    const node = new AudioWorkletNode(context, 'libopenmpt-processor',
                                      { numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [2] });
    // Stereo separation as the desktop player's: half of hard left and right.
    node.port.postMessage({ cmd: 'config', val: { repeatCount: -1, stereoSeparation: 50, interpolationFilter: 0 } });
    node.onprocessorerror = () => musicFailed(MusicLost);
    node.port.onmessage = ({ data }) => {
      if (data.cmd === 'pos') {
        music.position = data.pos;
        music.positionAt = performance.now();
      } else if (data.cmd === 'err') {
        musicFailed('The music could not be decoded; the intro plays silently.');
      }
    };
    // The program's volume (its fade) on one gain, the visitor's mute after it.
    const gain = context.createGain();
    const mute = context.createGain();
    node.connect(gain).connect(mute).connect(context.destination);
    music.analyser = context.createAnalyser();
    mute.connect(music.analyser);
    const post = (cmd, val) => node.port.postMessage({ cmd, val });
    music.player = { context, gain, mute, node,
                     play: bytes => post('play', bytes), stop: () => post('stop'),
                     pause: () => post('pause'), unpause: () => post('unpause'),
                     setRepeatCount: count => post('repeatCount', count),
                     setVol: volume => { gain.gain.value = volume; } };
    music.ready = true;
  }

  // One line for the music, said once; where the program itself cannot run,
  // that line is the only one.
  function musicFailed(text) {
    if (music.failure) return;
    music.failure = text;
    music.ready = false;
    // Nothing of the player may sound later, unasked.
    if (music.player) music.player.context.suspend().catch(() => {});
    if (status.state === 'failed') return;
    if (status.state === 'running') tellWhileRunning(text);
    else note.textContent = text;
  }

  // The song's position now, on the audio device's clock: the time since the
  // song was started, less its pauses. The worklet's own reports may wait
  // behind a busy main thread, and would then tell an old position as new.
  const song = { startedAt: 0, pausedFor: 0, pausedAt: -1 };
  const audioTime = () => music.player.context.currentTime;
  function songPosition() {
    if (!music.positionAt) return 0;  // not heard yet
    const now = audioTime();
    return now - song.startedAt - song.pausedFor - (song.pausedAt >= 0 ? now - song.pausedAt : 0);
  }

  // The music starts 0.3 s before frame 1. Where the browser was slow to
  // show frame 1 (a timer or a refresh late on a busy machine) the song has
  // run ahead; it waits that long, so that it keeps the picture's time.
  const MusicLead = 0.3;
  function keepMusicInStep() {
    const ahead = songPosition() - MusicLead;
    timings.musicAheadAtFrame1 = ahead;
    if (ahead <= 1 / 60) return;
    music.player.pause();
    song.pausedAt = audioTime();
    setTimeout(() => {
      music.player.unpause();
      song.pausedFor += audioTime() - song.pausedAt;
      song.pausedAt = -1;
    }, ahead * 1000);
  }

  const testOptions = testOptionTexts(location.search);
  const testMode = testOptions !== null;
  let frame = null;  // the ImageData over the program's picture
  const canvas = screen.getContext('2d');

  // What the program calls (web/library_velmora.js passes the calls on).
  const hooks = {
    testMode,
    testQuery: testMode ? testOptions : new URLSearchParams(),
    showFrame(heap, pixels, count, compositionMs) {
      if (!frame || frame.data.buffer !== heap.buffer) {
        frame = new ImageData(new Uint8ClampedArray(heap.buffer, pixels, Width * Height * 4), Width, Height);
      }
      canvas.putImageData(frame, 0, 0);
      drawPicture();
      status.frame = count;
      const now = performance.now();
      if (count === 1) {
        timings.firstFrameAt = now;
        starting.hidden = true;
      }
      if (count === 1 && music.playing) keepMusicInStep();
      if (count === 120 && music.ready) timings.songAtFrame120 = songPosition();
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
    showPointer(shown) { picture.style.cursor = shown ? 'default' : 'none'; },
    playMusic(bytes, loop) {
      if (!music.ready) return;
      music.playing = true;
      Object.assign(song, { startedAt: audioTime(), pausedFor: 0, pausedAt: -1 });
      music.player.setRepeatCount(loop ? -1 : 0);
      music.player.play(bytes);
    },
    // 0 to 64, as the program's player takes it; linear gain.
    setMusicVolume(volume) {
      if (music.ready) music.player.setVol(volume / 64);
    },
    runMusic(running) {
      if (music.ready) music.player.context[running ? 'resume' : 'suspend']();
    },
    stopMusic() {
      music.playing = false;
      if (music.ready) music.player.stop();
    },
    showMessage(caption, text) {
      console.error(`${caption}: ${text}`);
      tellWhileRunning(`${caption}: ${text}`);
    },
    refuseTestMode(problem) {
      status.state = 'failed';
      screen.hidden = picture.hidden = true;
      overlay.hidden = false;
      line.textContent = `Velmora: ${problem}.`;
    },
    ended() {
      status.state = testMode ? 'stopped' : 'ended';
      if (testMode) return;
      showEndScreen();
    },
  };

  window.addEventListener('resize', placeScreen);

  // Touch devices are told to tap; in portrait, to turn the device.
  const touch = navigator.maxTouchPoints > 0 || window.matchMedia('(pointer: coarse)').matches;
  const portrait = window.matchMedia('(orientation: portrait)');
  const startWords = touch ? 'tap to start' : 'click or press a key to start';
  function showRotateHint() {
    hint.textContent = touch && portrait.matches ? 'Turn the device sideways for a larger picture.' : '';
  }
  portrait.addEventListener('change', showRotateHint);

  // While the show runs: the controls hide after a few seconds without the
  // pointer moving, and come back when it moves or the screen is touched.
  const muteButton = element('mute');
  const fullButton = element('full');
  let controlsTimer = 0;
  function showControls() {
    controls.classList.remove('away');
    clearTimeout(controlsTimer);
    controlsTimer = setTimeout(() => controls.classList.add('away'), 3000);
  }
  function toggleMute() {
    music.muted = !music.muted;
    if (music.player) music.player.mute.gain.value = music.muted ? 0 : 1;
    muteButton.setAttribute('aria-pressed', `${music.muted}`);
    muteButton.textContent = music.muted ? 'Unmute' : 'Mute';
    muteButton.setAttribute('aria-label', music.muted ? 'Unmute (M)' : 'Mute (M)');
  }
  // The same fade as the Escape key.
  function endShow() {
    post({ type: 'keydown', code: 'Escape' });
    post({ type: 'keyup', code: 'Escape' });
  }
  // Phones that keep full screen for video only get no full screen button.
  const root = document.documentElement;
  fullButton.hidden = !root.requestFullscreen && !root.webkitRequestFullscreen;
  const noteFullScreenButton = () => fullButton.setAttribute('aria-pressed', `${fullScreenElement() !== null}`);

  let inFullScreen = false;
  let leftFullScreenAt = -Infinity;
  let listening = false;
  function listen() {
    if (listening) return;
    listening = true;
    window.addEventListener('keydown', event => {
      if (status.state !== 'running') return;
      const plain = !event.ctrlKey && !event.metaKey && !event.altKey;
      if ((event.altKey && event.key === 'Enter') || (plain && (event.key === 'f' || event.key === 'F'))) {
        event.preventDefault();
        if (!event.repeat) toggleFullScreen();
        return;
      }
      if (plain && (event.key === 'm' || event.key === 'M')) {
        if (!event.repeat) toggleMute();
        return;
      }
      // The browser keeps its own keys (F5, F11, Ctrl+...).
      postKey('keydown', event);
    });
    window.addEventListener('keyup', event => {
      if (status.state !== 'running') return;
      postKey('keyup', event);
    });
    picture.addEventListener('dblclick', toggleFullScreen);
    picture.addEventListener('mousemove', () => post({ type: 'mousemove' }));
    if (!testMode) {
      window.addEventListener('pointermove', () => { if (status.state === 'running') showControls(); });
      window.addEventListener('pointerdown', () => { if (status.state === 'running') showControls(); });
      fullButton.addEventListener('click', toggleFullScreen);
      muteButton.addEventListener('click', toggleMute);
      element('end').addEventListener('click', endShow);
      document.addEventListener('fullscreenchange', noteFullScreenButton);
    }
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
      if (status.state !== 'running') return;
      if (document.hidden) {
        const hiddenInFullScreen = inFullScreen || performance.now() - leftFullScreenAt < 250;
        post({ type: hiddenInFullScreen ? 'hidden-in-full-screen' : 'hidden' });
        if (refresh) endRefreshWait(-1);  // no refreshes come while hidden
      } else {
        post({ type: 'visible' });
      }
    });
  }

  // The program: compiled once, before anything is offered; each show is a
  // fresh instance of it, so that "see it again" starts from the beginning.
  const program = { compiled: null, loaded: 0, total: 0 };
  function instantiate() {
    return VelmoraModule({
      noInitialRun: true,
      velmora: hooks,
      print: text => console.log(text),
      printErr: text => console.warn(text),
      instantiateWasm(imports, receive) {
        WebAssembly.instantiate(program.compiled, imports)
          .then(instance => receive(instance, program.compiled), cannotRun);
        return {};
      },
    });
  }

  function run(module) {
    picturePlace = (width, height) => {
      const field = i => module._PagePicturePlace(width, height, i);
      return { left: field(0), top: field(1), width: field(2), height: field(3), sharp: field(4) === 1,
               factor: field(5) };
    };
    placeScreen();
    status.state = 'running';
    status.frame = 0;
    events.length = 0;
    screen.hidden = picture.hidden = false;
    overlay.hidden = true;
    listen();
    if (!testMode) {
      controls.hidden = false;
      showControls();
    }
    module.callMain([]);
  }

  // A module that checks that WebAssembly's SIMD instructions are there:
  // one function that splats a constant into a vector.
  const SimdProbe = new Uint8Array([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, 0x01, 0x05, 0x01, 0x60, 0x00,
                                    0x01, 0x7b, 0x03, 0x02, 0x01, 0x00, 0x0a, 0x08, 0x01, 0x06, 0x00, 0x41, 0x00,
                                    0xfd, 0x0f, 0x0b]);
  // What this browser lacks to run the intro, or '' when nothing.
  function missingFeature() {
    if (typeof WebAssembly !== 'object') return 'Velmora needs WebAssembly, which this browser does not offer.';
    if (!WebAssembly.validate(SimdProbe)) {
      return 'Velmora needs WebAssembly with SIMD (Chrome or Edge 91, Firefox 89, Safari 16.4 or later).';
    }
    if (typeof VelmoraModule !== 'function') return 'Velmora could not be loaded: velmora.js is missing.';
    return '';
  }

  // Opened from disk, the browser fetches nothing beside the page: the
  // program's code comes in a script of its own (velmora-wasm.js, base64).
  const fromDisk = location.protocol === 'file:';
  function programBytes() {
    if (!fromDisk) return fetchCounted('velmora.wasm', program);
    return new Promise((resolve, reject) => {
      const script = document.createElement('script');
      script.src = 'velmora-wasm.js';
      script.onload = () => resolve(Uint8Array.from(atob(window.velmoraWasm), c => c.charCodeAt(0)));
      script.onerror = () => reject(new Error('velmora-wasm.js is missing'));
      document.head.appendChild(script);
    });
  }
  function loadProgram() {
    const missing = missingFeature();
    if (missing) return Promise.reject(new Error(missing));
    return programBytes().then(bytes => WebAssembly.compile(bytes), error => {
      const answer = /HTTP (\d+)/.exec(error.message);
      const why = !answer ? 'velmora.wasm did not arrive whole (the connection dropped)' :
        answer[1] === '404' ? 'velmora.wasm is missing' : `the server answered velmora.wasm with HTTP ${answer[1]}`;
      throw new Error(`Velmora could not be loaded: ${why}.`);
    }).then(compiled => { program.compiled = compiled; });
  }

  function cannotRun(error) {
    status.state = 'failed';
    console.warn(error);
    const text = error.message.startsWith('Velmora') ? error.message :
      'Velmora cannot run in this browser: its WebAssembly could not be compiled.';
    line.textContent = text;
    note.textContent = '';
    progressBar.hidden = true;
    playButton.hidden = true;
  }

  function showProgress() {
    const loaded = program.loaded + music.loaded, total = program.total + music.total;
    if (!total || status.state === 'failed') return;
    progressBar.hidden = false;
    progressBar.value = Math.min(1, loaded / total);
    if (status.state === 'loading') line.textContent = `Loading: ${Math.floor(100 * progressBar.value)} %`;
    const musicLoading = musicPossible && !music.ready && !music.failure;
    if (musicLoading && (status.state === 'starting' || status.state === 'waiting')) {
      const percent = Math.floor(100 * Math.min(1, music.loaded / (music.total || 1)));
      line.textContent = status.state === 'starting' ?
        `Loading the music: ${percent} %; the show starts when it is ready.` :
        `Velmora: ${startWords} (with sound). Loading the music: ${percent} %.`;
    }
  }

  const programLoaded = loadProgram();
  const playerLoaded = testMode || !musicPossible ? Promise.resolve() :
    loadPlayer().catch(error => {
      console.warn(error);
      musicFailed(MusicLost);
    }).then(() => {
      if (status.state === 'waiting') offerStart(false);
    });
  Promise.all([programLoaded, playerLoaded]).then(keepSiteOffline, () => {});
  if (testMode) {
    programLoaded.then(instantiate).then(run, cannotRun);
    return;
  }
  if (!musicPossible) note.textContent = 'The music needs a secure page (HTTPS); the intro plays without it.';
  showRotateHint();

  function offerStart(again) {
    status.state = again ? 'ended' : 'waiting';
    overlay.hidden = false;
    playButton.hidden = false;
    playButton.disabled = false;
    playButton.setAttribute('aria-label', again ? 'See Velmora again' : 'Play Velmora');
    const sound = musicPossible && !music.failure ? ' (with sound)' : '';
    line.textContent = again ? `The show is over. ${touch ? 'Tap' : 'Click or press a key'} to see it again.` :
      `Velmora: ${startWords}${sound}.`;
    if (!again) showProgress();
    if (music.ready || music.failure || !musicPossible) progressBar.hidden = true;
  }

  function showEndScreen() {
    screen.hidden = picture.hidden = true;
    controls.hidden = true;
    starting.hidden = true;
    statusLine.textContent = '';
    if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    offerStart(true);
  }

  // The gesture: the audio context may start now; the show starts once the
  // player can play (or has failed), with a small indicator until frame 1.
  function start() {
    if (status.state !== 'waiting' && status.state !== 'ended') return;
    status.state = 'starting';
    timings.gestureAt = performance.now();
    timings.songAtFrame120 = -1;
    music.positionAt = 0;
    if (music.player) {
      // Each show starts at full volume, as the program's player does.
      music.player.setVol(1);
      music.player.context.resume();
    }
    if (musicPossible) setTimeout(checkSound, 1500);
    if (!music.ready && !music.failure && musicPossible) {
      playButton.disabled = true;
      showProgress();
    }
    playerLoaded.then(() => {
      starting.hidden = false;
      line.textContent = '';
      return instantiate();
    }).then(run, cannotRun);
  }
  // A context the browser keeps suspended after the gesture plays nothing.
  function checkSound() {
    if (status.state === 'starting') return setTimeout(checkSound, 500);
    if (music.ready && music.player.context.state !== 'running' && status.state === 'running') {
      musicFailed(SoundOff);
    }
  }

  window.addEventListener('keydown', event => {
    if (!isStartKey(event) || (event.target.closest && event.target.closest('a, button'))) return;
    event.preventDefault();
    start();
  });
  window.addEventListener('click', event => {
    if (event.target.closest && event.target.closest('a, #controls')) return;
    start();
  });

  programLoaded.then(() => offerStart(false), cannotRun);
})();
