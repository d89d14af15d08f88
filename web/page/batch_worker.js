// The page's batch runs, beside the page: the machine powered on with a new visitor's card,
// the key script played and the whole run made in one go, as fast as it goes, while the page
// stays free to show how far it is. It answers { progress, frames } as the run goes, then
// { done: { frames, seconds, screen, signal, picture } } or { error: text }.
//
// The batch module runs the firmware inline, with no turns to take (no Asyncify); the checked
// build runs it on its fiber, as the live page does, so that its assertions check that too.
'use strict';

const CARD_PATH = '/card.img';
const SIGNAL_PATH = '/signal.raw';
const SIGNAL_FRAMES = 2;           // the fingerprint is of the last two frames' signal
const KEY_INTERVAL = 2;            // frames between typed keys, as in headless runs
const MAX_BATCH_FRAMES = 5000000;  // about 23 hours of the machine, as for headless runs
const PROGRESS_FRAMES = 300;       // the run looks at the clock every five seconds of the machine
const PROGRESS_MS = 500;           // and tells the page at most twice a second (each note is a repaint)

self.onmessage = async (e) => {
  const { checked, type, frames: asked } = e.data;
  let frames = 0, told = performance.now();
  const tell = (done) => {
    if (performance.now() - told < PROGRESS_MS) return;
    told = performance.now();
    postMessage({ progress: done, frames });
  };
  try {
    importScripts(checked ? 'tvwriter-checked.js' : 'tvwriter-batch.js');
    const M = await createTvwriter({
      print: (t) => console.log(t),
      printErr: (t) => console.warn(t),
      onProgress: tell,
    });
    const error = () => M.UTF8ToString(M._tvw_error());
    if (M.ccall('tvw_make_card', 'number', ['string'], [CARD_PATH]) !== 0) throw new Error(error());
    if (M.ccall('tvw_power_on', 'number', ['string', 'number', 'number', 'number'], [CARD_PATH, 1, KEY_INTERVAL, checked ? 0 : 1]) !== 0)
      throw new Error(error());
    const needed = M.ccall('tvw_script', 'number', ['string', 'number'], [type, KEY_INTERVAL]);
    if (needed < 0) throw new Error('type: ' + error());
    if (asked !== null) {
      frames = Number(asked);
      if (!/^[0-9]+$/.test(asked) || frames <= SIGNAL_FRAMES || frames > MAX_BATCH_FRAMES)
        throw new Error('frames: give a whole number from ' + (SIGNAL_FRAMES + 1) + ' to ' + MAX_BATCH_FRAMES);
      if (frames < needed) throw new Error('frames ' + frames + ' ends before the key script, which needs ' + needed + ' frames');
    } else {
      frames = Math.max(240, needed + 60);
    }
    const start = performance.now();
    M.ccall('tvw_run_batch', null, ['number', 'number', 'string', 'number'], [frames, SIGNAL_FRAMES, SIGNAL_PATH, PROGRESS_FRAMES]);
    const seconds = (performance.now() - start) / 1000;
    if (error()) throw new Error('the simulated machine stopped: ' + error());
    const screen = M.UTF8ToString(M._tvw_screen_text());
    const signal = M.ccall('tvw_fingerprint', 'string', ['string'], [SIGNAL_PATH]);
    const p = M._tvw_picture(0);
    const picture = p ? { width: M._tvw_picture_width(), height: M._tvw_picture_height() } : null;
    if (picture) picture.rgba = M.HEAPU8.slice(p, p + picture.width * picture.height * 4).buffer;
    postMessage({ done: { frames, seconds, screen, signal, picture } }, picture ? [picture.rgba] : []);
  } catch (err) {
    postMessage({ error: String(err.message || err) });
  }
};
