// The page: the machine live at 60.19 frames a second (paced by the browser's animation
// frames), the keys of the host keyboard on its PS/2 keyboard, the card kept in the browser;
// or, with ?type=SCRIPT&frames=N[&png=1], a batch run as fast as it goes that shows the
// screen text (and the picture) when it is done and marks the body data-done="1".
'use strict';

const SYSTEM_CLOCK_HZ = 3579545.4545454545 * 16;
const FRAME_CYCLES = 262 * 3632;
const FRAMES_PER_SECOND = SYSTEM_CLOCK_HZ / FRAME_CYCLES;  // 60.19
const MAX_FRAMES_BEHIND = 4;  // further behind (a hidden tab, a stall): count afresh, no burst
const CARD_PATH = '/card.img';
const SIGNAL_PATH = '/signal.raw';
const SIGNAL_FRAMES = 2;
const MAX_CARD_BYTES = 1 << 30;
const MAX_BATCH_FRAMES = 5000000;  // about 23 hours of the machine, as for headless runs  // the card is held in memory, and kept in the browser
const MODS = { shift: 1, ctrl: 2, alt: 4 };
const HELP = 'F1 load  F2 save  F4 new  Shift+arrows mark  Ctrl+X/C/V cut copy paste  Ctrl+P screenshot';

const params = new URLSearchParams(location.search);
const buildName = params.get('build') === 'checked' ? 'tvwriter-checked' : 'tvwriter';
const $ = (id) => document.getElementById(id);

// --- the module: loaded once, a fresh instance for each power-on

let modulePromise = null;
function loadModule() {
  if (!modulePromise) {
    modulePromise = Promise.all([
      new Promise((resolve, reject) => {
        const script = document.createElement('script');
        script.src = buildName + '.js';
        script.onload = resolve;
        script.onerror = () => reject(new Error('cannot load ' + script.src));
        document.head.appendChild(script);
      }),
      fetch(buildName + '.wasm').then((r) => {
        if (!r.ok) throw new Error('cannot load ' + buildName + '.wasm: ' + r.status);
        return r.arrayBuffer();
      }),
    ]).then(([, wasm]) => wasm);
  }
  return modulePromise;
}

async function newInstance() {
  const wasmBinary = await loadModule();
  return createTvwriter({ wasmBinary, print: (t) => console.log(t), printErr: (t) => console.warn(t) });
}

// One powered-on machine in its own instance of the module.
class Machine {
  static async powerOn(image, keyInterval = 2) {
    const m = new Machine(await newInstance());
    if (image) m.M.FS.writeFile(CARD_PATH, image);
    else if (m.M.ccall('tvw_make_card', 'number', ['string'], [CARD_PATH]) !== 0) throw new Error(m.error());
    if (m.M.ccall('tvw_power_on', 'number', ['string', 'number', 'number'], [CARD_PATH, 1, keyInterval]) !== 0)
      throw new Error(m.error());
    m.cardStream = m.M.FS.open(CARD_PATH, 'r');
    return m;
  }

  constructor(M) { this.M = M; }
  error() { return this.M.UTF8ToString(this.M._tvw_error()); }

  // Runs frames; a fault of the board or the firmware is thrown.
  run(frames) {
    this.M._tvw_run_frames(frames);
    const e = this.error();
    if (e) throw new Error('the simulated machine stopped: ' + e);
  }
  frames() { return this.M._tvw_frames(); }
  screenText() { return this.M.UTF8ToString(this.M._tvw_screen_text()); }

  // The decoded picture of the last whole frame, or null; with `onlyChanged` null also when
  // it is the same as last time.
  picture(onlyChanged = false) {
    const p = this.M._tvw_picture(onlyChanged ? 1 : 0);
    if (!p) return null;
    const w = this.M._tvw_picture_width(), h = this.M._tvw_picture_height();
    return new ImageData(new Uint8ClampedArray(this.M.HEAPU8.buffer, p, w * h * 4).slice(), w, h);
  }

  key(name, down, mods = 0) { return this.M.ccall('tvw_key', 'number', ['string', 'number', 'number'], [name, down ? 1 : 0, mods]) === 0; }
  type(codePoint) { return this.M._tvw_type(codePoint) === 0; }
  releaseAll() { this.M._tvw_release_all(); }
  script(text, keyInterval) {
    const frames = this.M.ccall('tvw_script', 'number', ['string', 'number'], [text, keyInterval]);
    if (frames < 0) throw new Error('type: ' + this.error());
    return frames;
  }

  // Blocks the machine wrote since the last call: [[number, bytes], ...].
  takeWritten() {
    const p = this.M._tvw_take_written(), n = this.M._tvw_taken_count();
    const numbers = new Set(new Float64Array(this.M.HEAPU8.buffer, p, n));
    return [...numbers].map((b) => {
      const bytes = new Uint8Array(TVW_BLOCK);
      this.M.FS.read(this.cardStream, bytes, 0, TVW_BLOCK, b * TVW_BLOCK);
      return [b, bytes];
    });
  }
  cardImage() { return this.M.FS.readFile(CARD_PATH); }
  cardPresent() { return this.M._tvw_card_present() === 1; }
  eject() { return this.M.UTF8ToString(this.M._tvw_eject()); }
  insert() { return this.M.UTF8ToString(this.M._tvw_insert()); }
  startSignal(frames) { this.M.ccall('tvw_start_signal', null, ['string', 'number'], [SIGNAL_PATH, frames]); }
  signalFingerprint() { return this.M.ccall('tvw_fingerprint', 'string', ['string'], [SIGNAL_PATH]); }
}

// The picture as the native screenshots are: each sample a column, each line three rows.
function pictureCanvas(image) {
  const c = document.createElement('canvas');
  c.width = image.width;
  c.height = image.height * 3;
  const src = document.createElement('canvas');
  src.width = image.width;
  src.height = image.height;
  src.getContext('2d').putImageData(image, 0, 0);
  const ctx = c.getContext('2d');
  ctx.imageSmoothingEnabled = false;
  ctx.drawImage(src, 0, 0, c.width, c.height);
  return c;
}

function saveFile(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// Lets the page take its events and draw, without the delay a timer of 0 gets when nested.
function nextTask() {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => resolve();
    channel.port2.postMessage(null);
  });
}

function show(id, text) {
  const e = $(id);
  e.textContent = text;
  e.hidden = false;
}

// --- batch mode

async function batch() {
  $('controls').hidden = true;
  $('help').textContent = 'Batch run';
  try {
    const machine = await Machine.powerOn(null);
    const keyInterval = 2;
    const needed = machine.script(params.get('type') || '', keyInterval);
    let frames;
    if (params.has('frames')) {
      frames = Number(params.get('frames'));
      if (!/^[0-9]+$/.test(params.get('frames')) || frames <= SIGNAL_FRAMES || frames > MAX_BATCH_FRAMES)
        throw new Error('frames: give a whole number from ' + (SIGNAL_FRAMES + 1) + ' to ' + MAX_BATCH_FRAMES);
      if (frames < needed) throw new Error('frames ' + frames + ' ends before the key script, which needs ' + needed + ' frames');
    } else {
      frames = Math.max(240, needed + 60);
    }
    const start = performance.now();
    const chunk = 300;  // a tenth of a second or so between looks at the page (progress, events)
    for (let done = 0, end = frames - SIGNAL_FRAMES; done < end;) {
      const n = Math.min(chunk, end - done);
      machine.run(n);
      done += n;
      $('note').textContent = 'frame ' + done + ' of ' + frames;
      await nextTask();
    }
    machine.startSignal(SIGNAL_FRAMES);
    machine.run(SIGNAL_FRAMES);
    const seconds = (performance.now() - start) / 1000;
    show('screen', machine.screenText());
    show('signal', machine.signalFingerprint());
    show('speed', frames + ' frames in ' + seconds.toFixed(3) + ' s: ' + (frames / seconds / FRAMES_PER_SECOND).toFixed(1) + ' x real time');
    const picture = machine.picture();
    if (picture) $('picture').getContext('2d').putImageData(picture, 0, 0);
    if (params.get('png') === '1' && picture) {
      $('png').src = pictureCanvas(picture).toDataURL('image/png');
      $('png').hidden = false;
    }
    $('note').textContent = 'done: ' + frames + ' frames';
  } catch (e) {
    show('error', String(e.message || e));
  }
  document.body.dataset.done = '1';
}

// --- live mode

class LivePage {
  constructor(store) {
    this.store = store;
    this.machine = null;
    this.symbolic = false;
    this.shots = 0;
    this.start = null;   // when frame 0 of the present count was due
    this.counted = 0;    // frames run since then
    this.stopped = false;
    this.ctx = $('picture').getContext('2d');
  }

  async powerOn(image) {
    this.stopped = true;
    if (this.machine) this.machine.releaseAll();
    this.machine = await Machine.powerOn(image);
    this.start = null;
    this.stopped = false;
    this.ctx.fillRect(0, 0, 720, 216);
    this.updateButtons();
  }

  note(text, error = false) {
    $('note').textContent = text;
    $('note').style.color = error ? '#f88' : '';
  }

  tick(now) {
    if (!this.stopped && this.machine) {
      if (this.start === null || (now - this.start) * FRAMES_PER_SECOND / 1000 - this.counted > MAX_FRAMES_BEHIND) {
        this.start = now;
        this.counted = 0;
      }
      const due = Math.floor((now - this.start) * FRAMES_PER_SECOND / 1000) + 1 - this.counted;
      if (due > 0) {
        try {
          this.machine.run(due);
          this.counted += due;
          const picture = this.machine.picture(true);
          if (picture) this.ctx.putImageData(picture, 0, 0);
          this.persist();
        } catch (e) {
          this.stopped = true;
          this.note(String(e.message || e) + ' (Power on again to restart)', true);
        }
      }
    }
    requestAnimationFrame((t) => this.tick(t));
  }

  persist() {
    const written = this.machine.takeWritten();
    if (written.length === 0) return;
    this.store.put(written).then((ok) => {
      if (!ok) this.note('the card could not be kept in this browser: ' + this.store.failure, true);
    });
  }

  updateButtons() {
    $('eject').textContent = this.machine.cardPresent() ? 'Eject card' : 'Insert card';
  }

  // Keys: by position on a JIS keyboard, or in the symbolic mode the characters the host
  // layout types (other keys still by position).
  onKey(e, down) {
    if (!this.machine || this.stopped) return;
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLButtonElement) {
      if (e.code === 'Tab' || e.code === 'Space' || e.code === 'Enter') return;  // let the controls work
    }
    const mods = (e.shiftKey ? MODS.shift : 0) | (e.ctrlKey ? MODS.ctrl : 0) | (e.altKey ? MODS.alt : 0);
    if (down && e.ctrlKey && !e.shiftKey && !e.altKey && e.code === 'KeyP') {
      e.preventDefault();
      if (!e.repeat) this.screenshot();
      return;
    }
    const name = TVW_KEYS_BY_CODE[e.code];
    if (!this.symbolic) {
      if (!name) return;
      e.preventDefault();
      if (!e.repeat) this.machine.key(name, down);  // the keyboard repeats a held key itself
      return;
    }
    if (name && !tvwTypedSymbolically(name)) {
      e.preventDefault();
      if (!e.repeat) this.machine.key(name, down, mods);
      return;
    }
    if (!down) return;
    if (e.ctrlKey || e.altKey) {
      const ch = e.key.length === 1 ? e.key.toUpperCase() : '';
      if (/^[A-Z0-9]$/.test(ch)) {
        e.preventDefault();
        this.machine.key(ch, true, mods);
        this.machine.key(ch, false, mods);
      }
      return;
    }
    if ([...e.key].length === 1) {
      e.preventDefault();
      this.machine.type(e.key.codePointAt(0));
    }
  }

  screenshot() {
    const picture = this.machine && this.machine.picture();
    if (!picture) return this.note('no screenshot: no whole frame of the picture yet', true);
    const name = 'tvwriter-' + ++this.shots + '.png';
    pictureCanvas(picture).toBlob((blob) => {
      saveFile(blob, name);
      this.note('saved ' + name);
    }, 'image/png');
  }

  bind() {
    window.addEventListener('keydown', (e) => this.onKey(e, true));
    window.addEventListener('keyup', (e) => this.onKey(e, false));
    window.addEventListener('blur', () => this.machine && this.machine.releaseAll());  // no key stays down
    const refocus = () => $('picture').focus();
    $('download').onclick = () => {
      saveFile(new Blob([this.machine.cardImage()], { type: 'application/octet-stream' }), 'tvwriter-card.img');
      this.note('the card image is downloading as tvwriter-card.img (mtools reads it: mdir -i tvwriter-card.img@@1M ::)');
      refocus();
    };
    $('load').onclick = () => $('card-file').click();
    $('card-file').onchange = async () => {
      const file = $('card-file').files[0];
      $('card-file').value = '';
      if (!file) return;
      if (file.size === 0 || file.size % TVW_BLOCK !== 0)
        return this.note(file.name + ' is not a card image: its size is not a whole number of 512-byte blocks', true);
      if (file.size > MAX_CARD_BYTES)
        return this.note(file.name + ' is larger than the 1 GiB a card on this page can be (the simulator on a PC takes any size)', true);
      try {
        const image = new Uint8Array(await file.arrayBuffer());
        await this.store.replace(image);
        await this.powerOn(image);
        this.note('powered on with the card ' + file.name);
      } catch (e) {
        this.note('cannot use ' + file.name + ': ' + (e.message || e), true);
      }
      refocus();
    };
    $('eject').onclick = () => {
      this.note(this.machine.cardPresent() ? this.machine.eject() : this.machine.insert());
      this.updateButtons();
      refocus();
    };
    $('screenshot').onclick = () => { this.screenshot(); refocus(); };
    $('power').onclick = async () => {
      const image = this.machine.cardImage();
      await this.powerOn(image);
      this.note('powered on again with the same card');
      refocus();
    };
    $('symbolic').onchange = () => {
      this.symbolic = $('symbolic').checked;
      this.machine.releaseAll();
      this.showHelp();
      refocus();
    };
  }

  showHelp() {
    $('help').textContent = HELP + (this.symbolic ? '  (keys by the character they type)' : '  (keys by position on a Japanese keyboard)');
  }
}

async function live() {
  try {
    const store = await TvwCardStore.open();
    store.copy = !(await tvwHoldCardLock());
    const image = await store.load();
    const page = new LivePage(store);
    page.bind();
    await page.powerOn(image);
    if (store.copy) {
      page.note('the card is kept by another tab of this page: this one runs on a copy, and what it writes is not kept', true);
    } else if (!image) {
      await store.replace(page.machine.cardImage());
      page.note('a new card with README.TXT: press F1 and Enter to read it');
    }
    page.showHelp();
    $('picture').focus();
    requestAnimationFrame((t) => page.tick(t));
    // For scripts and tests: what the page shows, and whether the card is kept.
    window.tvwriter = {
      screenText: () => page.machine.screenText(),
      frames: () => page.machine.frames(),
      cardPresent: () => page.machine.cardPresent(),
      cardSaved: () => store.pending === 0 && !store.failure,
      ready: true,
    };
  } catch (e) {
    show('error', String(e.message || e));
  }
}

if (params.has('type') || params.has('frames')) batch();
else live();
