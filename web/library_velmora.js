// The calls of platform/web/page.h, passed on to the page (page.js gives the
// program its hooks as Module.velmora). PageWaitForEvent and PageWaitRefreshes
// give the browser its turn through Asyncify.
mergeInto(LibraryManager.library, {
  PageNextEvent: function (type, code, size, repeat, alt) {
    const event = Module.velmora.nextEvent();
    if (!event) return 0;
    stringToUTF8(event.type, type, size);
    stringToUTF8(event.code || '', code, size);
    HEAP32[repeat >> 2] = event.repeat ? 1 : 0;
    HEAP32[alt >> 2] = event.alt ? 1 : 0;
    return 1;
  },
  PageWaitForEvent: function (milliseconds) {
    return Asyncify.handleSleep(wake => Module.velmora.waitEvent(milliseconds, () => wake(0)));
  },
  PageFullScreen: function () {
    return Module.velmora.isFullScreen() ? 1 : 0;
  },
  PageShowPointer: function (shown) {
    Module.velmora.showPointer(shown !== 0);
  },
  PageShowMessage: function (caption, text) {
    Module.velmora.showMessage(UTF8ToString(caption), UTF8ToString(text));
  },
  PageDebugOutput: function (text) {
    console.debug(UTF8ToString(text));
  },
  PageEnded: function () {
    Module.velmora.ended();
  },
  PageShowFrame: function (pixels, frame, compositionMs) {
    Module.velmora.showFrame(HEAPU8, pixels, frame, compositionMs);
  },
  PageWaitRefreshes: function (count) {
    return Asyncify.handleSleep(wake => Module.velmora.waitRefreshes(count, wake));
  },
  PageTestMode: function () {
    return Module.velmora.testMode ? 1 : 0;
  },
  PageTestOptionText: function (name, buffer, size) {
    const given = Module.velmora.testQuery.getAll(UTF8ToString(name));
    if (given.length > 0) stringToUTF8(given[0], buffer, size);
    return given.length;
  },
  PageRefuseTestMode: function (text) {
    Module.velmora.refuseTestMode(UTF8ToString(text));
  },
  PagePlayMusic: function (bytes, size, loop) {
    Module.velmora.playMusic(HEAPU8.slice(bytes, bytes + size).buffer, loop !== 0);
  },
  PageSetMusicVolume: function (volume) {
    Module.velmora.setMusicVolume(volume);
  },
  PageStopMusic: function () {
    Module.velmora.stopMusic();
  },
  PageRunMusic: function (running) {
    Module.velmora.runMusic(running !== 0);
  },
});
