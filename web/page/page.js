// The page: the machine live at 60.19 frames a second (paced by the browser's animation
// frames), the keys of the host keyboard on its PS/2 keyboard while the picture has the
// focus, the card kept in the browser; or, with type=SCRIPT&frames=N[&png=1] in the URL's
// fragment (#...) or query (?...), a batch run as fast as it goes that shows the screen text
// (and the picture) when it is done and marks the body data-done="1".
'use strict';

const SYSTEM_CLOCK_HZ = 3579545.4545454545 * 16;
const FRAME_CYCLES = 262 * 3632;
const FRAMES_PER_SECOND = SYSTEM_CLOCK_HZ / FRAME_CYCLES;  // 60.19
const MAX_FRAMES_BEHIND = 4;  // further behind (a stall): count afresh, no burst
const KEY_INTERVAL = 2;       // frames between typed keys, as in headless runs
const CARD_PATH = '/card.img';
const NEW_CARD_PATH = '/new-card.img';
const MODS = { shift: 1, ctrl: 2, alt: 4 };
const GLYPH_PIXELS = [240, 216];  // the picture's pixels: 30 x 27 cells of 8 x 8, each 3 samples wide
const HELP = 'F1 load  F2 save  F4 new  Shift+arrows mark  Ctrl+X/C/V cut copy paste  Ctrl+P screenshot';

// Batch runs take their settings from the fragment (no length limit: it never goes to the
// server) or from the query; the rest from the query.
const query = new URLSearchParams(location.search);
const fragment = new URLSearchParams(location.hash.slice(1));
const setting = (name) => (fragment.has(name) ? fragment.get(name) : query.get(name));
const buildName = setting('build') === 'checked' ? 'tvwriter-checked' : 'tvwriter';
const $ = (id) => document.getElementById(id);

// --- the module: fetched and compiled once, a fresh instance for each power-on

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
      }).then((bytes) => WebAssembly.compile(bytes)),
    ]).then(([, module]) => module);
  }
  return modulePromise;
}

async function newInstance() {
  const module = await loadModule();
  return createTvwriter({
    instantiateWasm: (imports, done) => {
      WebAssembly.instantiate(module, imports).then((instance) => done(instance, module));
      return {};
    },
    print: (t) => console.log(t),
    printErr: (t) => console.warn(t),
  });
}

// Whether the firmware would mount `card`: { reason: '' or why not, files: [names] }.
async function checkCard(card) {
  const M = await newInstance();
  tvwMountCard(M.FS, CARD_PATH, card);
  const reason = M.ccall('tvw_check_card', 'string', ['string'], [CARD_PATH]);
  return { reason, files: reason ? [] : M.UTF8ToString(M._tvw_card_files()).split('\n').filter(Boolean) };
}

// One powered-on machine in its own instance of the module, on `card` (a TvwCard).
class Machine {
  // With no card, a new visitor's card is made (formatted, with README.TXT).
  static async powerOn(card, keyInterval = KEY_INTERVAL) {
    const m = new Machine(await newInstance(), card);
    if (!card) {
      // The card is made as a plain file, whose few sectors with content become the card.
      if (m.M.ccall('tvw_make_card', 'number', ['string'], [NEW_CARD_PATH]) !== 0) throw new Error(m.error());
      const file = m.M.FS.lookupPath(NEW_CARD_PATH).node;
      m.card = new TvwCard(file.usedBytes);
      m.card.keepBytes(file.contents.subarray(0, file.usedBytes), 0);
      m.M.FS.unlink(NEW_CARD_PATH);
    }
    tvwMountCard(m.M.FS, CARD_PATH, m.card);
    if (m.M.ccall('tvw_power_on', 'number', ['string', 'number', 'number', 'number'], [CARD_PATH, 1, keyInterval, 0]) !== 0)
      throw new Error(m.error());
    return m;
  }

  constructor(M, card) {
    this.M = M;
    this.card = card;
  }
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
  stroke(name, mods = 0) { return this.M.ccall('tvw_stroke', 'number', ['string', 'number'], [name, mods]) === 0; }
  type(codePoint) { return this.M._tvw_type(codePoint) === 0; }
  releaseAll() { this.M._tvw_release_all(); }

  cardPresent() { return this.M._tvw_card_present() === 1; }
  eject() { return this.M.UTF8ToString(this.M._tvw_eject()); }
  insert() { return this.M.UTF8ToString(this.M._tvw_insert()); }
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

// The picture on the page at `scale` device pixels per pixel of the picture (240 x 216, each
// 3 samples wide). A scale that is a multiple of 3 shows every sample; any other shows each
// pixel as the mean of its 3 samples (picking one of them would show the decoder's colour
// fringes as gaps in the glyphs).
class PictureView {
  constructor(canvas) {
    this.canvas = canvas;
    this.scale = 1;
    this.last = null;
  }

  setScale(scale) {
    this.scale = scale;
    const width = scale % 3 === 0 ? 720 : GLYPH_PIXELS[0];
    if (this.canvas.width !== width) {
      this.canvas.width = width;
      if (this.last) this.draw(this.last);
    }
  }

  draw(image) {
    this.last = image;
    const ctx = this.canvas.getContext('2d');
    if (this.canvas.width === image.width) return ctx.putImageData(image, 0, 0);
    const out = ctx.createImageData(GLYPH_PIXELS[0], image.height), d = out.data, s = image.data;
    for (let i = 0, o = 0; o < d.length; i += 12, o += 4) {
      d[o] = (s[i] + s[i + 4] + s[i + 8]) / 3;
      d[o + 1] = (s[i + 1] + s[i + 5] + s[i + 9]) / 3;
      d[o + 2] = (s[i + 2] + s[i + 6] + s[i + 10]) / 3;
      d[o + 3] = 255;
    }
    ctx.putImageData(out, 0, 0);
  }

  clear() {
    this.last = null;
    this.canvas.getContext('2d').fillRect(0, 0, this.canvas.width, this.canvas.height);
  }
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

function mebibytes(bytes) {
  return bytes >= 1 << 30 ? (bytes / (1 << 30)).toFixed(bytes % (1 << 30) ? 2 : 0) + ' GiB' : Math.round(bytes / (1 << 20)) + ' MiB';
}

// --- batch mode: the run in a worker (batch_worker.js), the page showing how far it is

function runInWorker(settings) {
  return new Promise((resolve, reject) => {
    const worker = new Worker('batch_worker.js');
    worker.onmessage = (e) => {
      if ('progress' in e.data) return void ($('note').textContent = 'frame ' + e.data.progress + ' of ' + e.data.frames);
      worker.terminate();
      if ('error' in e.data) reject(new Error(e.data.error));
      else resolve(e.data.done);
    };
    worker.onerror = (e) => {
      worker.terminate();
      reject(new Error('the batch run failed: ' + (e.message || 'its worker did not start')));
    };
    worker.postMessage(settings);
  });
}

async function batch() {
  document.body.classList.add('batch');
  $('help').textContent = 'Batch run';
  try {
    const run = await runInWorker({ checked: buildName === 'tvwriter-checked', type: setting('type') || '', frames: setting('frames') });
    show('screen', run.screen);
    show('signal', run.signal);
    show('speed', run.frames + ' frames in ' + run.seconds.toFixed(3) + ' s: ' +
         (run.frames / run.seconds / FRAMES_PER_SECOND).toFixed(1) + ' x real time');
    const picture = run.picture && new ImageData(new Uint8ClampedArray(run.picture.rgba), run.picture.width, run.picture.height);
    if (picture) new PictureView($('picture')).draw(picture);
    if (setting('png') === '1' && picture) {
      $('png').src = pictureCanvas(picture).toDataURL('image/png');
      $('png').hidden = false;
    }
    $('note').textContent = 'done: ' + run.frames + ' frames';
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
    this.start = null;      // when frame 0 of the present count was due
    this.counted = 0;       // frames run since then
    this.stopped = false;   // a fault stopped the machine, or it is being replaced
    this.paused = false;    // by the Pause button
    this.holding = 0;       // downloads that need the card to stand still
    this.speed = 1;         // times real time; Infinity: as fast as it goes
    this.measured = null;   // [time, frames] of the last look at the speed
    this.escape = false;    // Esc was the last key: a Tab now leaves the picture
    this.dead = false;      // a dead key waits for the key that composes its character
    this.paste = null;      // host text being typed: { chars, at, due, skipped }
    this.view = new PictureView($('picture'));
  }

  async powerOn(card) {
    this.stopped = true;
    this.paste = null;
    $('paste-stop').hidden = true;
    if (this.machine) this.machine.releaseAll();
    this.machine = await Machine.powerOn(card);
    this.start = null;
    this.stopped = false;
    this.view.clear();
    this.updateButtons();
    this.showStatus();
  }

  note(text, error = false) {
    $('note').textContent = text;
    $('note').classList.toggle('error', error);
  }

  running() { return this.machine && !this.stopped && !this.paused && this.holding === 0; }

  tick(now) {
    if (this.running()) {
      const behind = MAX_FRAMES_BEHIND * (Number.isFinite(this.speed) ? this.speed : 1);
      if (this.start === null || (now - this.start) * FRAMES_PER_SECOND * this.speed / 1000 - this.counted > behind) {
        this.start = now;
        this.counted = 0;
      }
      try {
        this.feedPaste();
        if (Number.isFinite(this.speed)) {
          const due = Math.floor((now - this.start) * FRAMES_PER_SECOND * this.speed / 1000) + 1 - this.counted;
          if (due > 0) this.run(due);
        } else {
          // As fast as it goes: frames until most of this animation frame is spent.
          for (const end = performance.now() + 12; performance.now() < end;) this.run(2);
        }
      } catch (e) {
        this.stopped = true;
        this.note(String(e.message || e) + ' (Power on again to restart)', true);
        this.showStatus();
      }
    }
    this.showSpeed(now);
    requestAnimationFrame((t) => this.tick(t));
  }

  run(frames) {
    this.machine.run(frames);
    this.counted += frames;
    const picture = this.machine.picture(true);
    if (picture) this.view.draw(picture);
    this.persist();
  }

  persist() {
    this.store.put(this.machine.card).then((ok) => {
      if (!ok) this.note('the card could not be kept in this browser: ' + this.store.failure, true);
    });
  }

  updateButtons() {
    $('eject').textContent = this.machine.cardPresent() ? 'Eject card' : 'Insert card';
    $('pause').textContent = this.paused ? 'Resume' : 'Pause';
  }

  showStatus() {
    const state = this.stopped ? 'stopped' : this.paused ? 'paused' : 'running at ' + $('speed-choice').selectedOptions[0].textContent;
    $('status').textContent = 'Machine ' + state + ' (it pauses while this tab is hidden)';
  }

  // The measured speed beside a speed above real time, twice a second.
  showSpeed(now) {
    if (!this.running() || this.speed === 1) {
      this.measured = null;
      $('measured').textContent = '';
      return;
    }
    if (!this.measured) this.measured = [now, this.machine.frames()];
    const [then, frames] = this.measured;
    if (now - then < 500) return;
    const x = (this.machine.frames() - frames) / ((now - then) / 1000) / FRAMES_PER_SECOND;
    $('measured').textContent = x.toFixed(1) + 'x real time';
    this.measured = [now, this.machine.frames()];
  }

  // Keys reach the machine while the picture has the focus: by position on a JIS keyboard,
  // or in the symbolic mode the characters the host layout types (other keys by position).
  // Esc and then Tab leave the picture for the controls.
  onKey(e, down) {
    if (!this.machine || this.stopped) return;
    if (down && e.code === 'Tab' && this.escape) return;  // the browser moves the focus on
    if (down && !/^(Shift|Control|Alt|Meta)/.test(e.code)) this.escape = e.code === 'Escape';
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
    if (e.key === 'Dead') {
      this.dead = true;
      return;
    }
    const ch = [...e.key].length === 1 ? e.key : null;
    const composed = this.dead;
    if (ch) this.dead = false;
    // AltGr comes as its own state, or (on Windows) as Ctrl and Alt with the character it
    // makes: that character is typed; Ctrl or Alt with a letter or digit is a chord.
    const altGr = (e.getModifierState && e.getModifierState('AltGraph')) || (e.ctrlKey && e.altKey);
    if ((e.ctrlKey || e.altKey) && !(altGr && ch && !/^[a-z0-9]$/i.test(ch))) {
      const letter = ch ? ch.toUpperCase() : '';
      if (/^[A-Z0-9]$/.test(letter)) {
        e.preventDefault();
        this.machine.key(letter, true, mods);
        this.machine.key(letter, false, mods);
      }
      return;
    }
    if (!ch) return;
    e.preventDefault();
    if (!this.machine.type(ch.codePointAt(0)))
      this.note((composed ? 'the dead key made ' : '') + '"' + ch + '", which the machine\'s Japanese keyboard cannot type', true);
  }

  // --- typing host text

  startPaste(text) {
    const chars = [...text.replace(/\r\n?/g, '\n')];
    this.paste = { chars, at: 0, due: this.machine.frames(), skipped: new Set() };
    $('paste-stop').hidden = false;
  }

  // Queues the next characters as the machine's frames come, a key every KEY_INTERVAL frames.
  feedPaste() {
    const p = this.paste;
    if (!p) return;
    const now = this.machine.frames();
    if (p.due < now) p.due = now;
    while (p.at < p.chars.length && p.due <= now + KEY_INTERVAL) {
      const c = p.chars[p.at++];
      if (c === '\n' ? this.machine.stroke('Enter') : this.machine.type(c.codePointAt(0))) p.due += KEY_INTERVAL;
      else p.skipped.add(c === '\t' ? 'Tab' : c);
    }
    if (p.at < p.chars.length) return this.note('typing the text: ' + p.at + ' of ' + p.chars.length + ' characters');
    this.stopPaste();
  }

  stopPaste() {
    const p = this.paste;
    this.paste = null;
    $('paste-stop').hidden = true;
    if (!p) return;
    const skipped = p.skipped.size
      ? '; left out what the Japanese keyboard cannot type: ' + [...p.skipped].map((c) => '"' + c + '"').join(' ')
      : '';
    this.note((p.at < p.chars.length ? 'stopped after ' : 'typed ') + p.at + ' of ' + p.chars.length + ' characters' + skipped,
              p.skipped.size > 0);
  }

  // --- the card

  // Asks before the kept card goes; true to go on. `what` says what comes instead.
  async confirmReplace(what) {
    const kept = await checkCard(this.machine.card);
    const files = kept.files.length ? 'its files ' + kept.files.join(', ') : 'everything on it';
    $('confirm-text').textContent = what + ' This replaces the ' + mebibytes(this.machine.card.size) + ' card ' +
      (this.store.copy ? 'this tab runs on (a copy: the card kept by the other tab stays)' : 'kept in this browser') +
      ': ' + files + ' will be lost. Download it first to keep a copy.';
    const dialog = $('confirm');
    dialog.showModal();
    const answer = await new Promise((resolve) => {
      $('confirm-replace').onclick = () => resolve(true);
      $('confirm-cancel').onclick = () => resolve(false);
      dialog.oncancel = () => resolve(false);
      $('confirm-download').onclick = () => this.download();
    });
    dialog.close();
    return answer;
  }

  // A card image from disk or dropped on the picture: checked, confirmed, then used.
  async useCardFile(file) {
    const refuse = (reason) => this.note(file.name + ' is not used: ' + reason + '; the card stays as it was', true);
    if (file.size === 0 || file.size % TVW_BLOCK !== 0) return refuse('its size is not a whole number of 512-byte blocks');
    if (file.size > TVW_MAX_CARD_BYTES)
      return refuse('it is larger than the 1 GiB a card on this page can be (the simulator on a PC takes any size)');
    try {
      this.note('reading ' + file.name + '...');
      const card = await TvwCard.fromFile(file);
      const { reason } = await checkCard(card);
      if (reason) return refuse(reason);
      if (!(await this.confirmReplace('Power on with ' + file.name + '?'))) return this.note('the card stays as it was');
      await this.keepAndPowerOn(card, 'powered on with the card ' + file.name);
    } catch (e) {
      this.note('cannot use ' + file.name + ': ' + (e.message || e), true);
    }
  }

  async newCard() {
    if (!(await this.confirmReplace('Power on with a new card (README.TXT on it, as on a first visit)?')))
      return this.note('the card stays as it was');
    await this.keepAndPowerOn(null, 'powered on with a new card: press F1 and Enter to read README.TXT');
  }

  // Makes `card` (null: a new visitor's card) the kept one and powers on with it.
  async keepAndPowerOn(card, done) {
    if (!card) {
      await this.powerOn(null);
      card = this.machine.card;
    }
    if (!(await this.store.replace(card))) {
      return this.note('the card could not be kept in this browser (' + this.store.failure + '); the kept card stays as it was', true);
    }
    if (this.machine.card !== card) await this.powerOn(card);
    this.note(done);
  }

  async download() {
    this.holding++;  // the image is of one moment
    try {
      saveFile(await this.machine.card.toBlob(nextTask), 'tvwriter-card.img');
    } finally {
      this.holding--;
    }
    this.note('the card image is downloading as tvwriter-card.img (mtools reads it: mdir -i tvwriter-card.img@@1M ::)');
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

  // --- the picture's size: whole device pixels per pixel of the picture, as large as fits

  fit() {
    const picture = $('picture'), stage = $('stage');
    const ratio = window.devicePixelRatio || 1;
    let width, height;
    if (document.fullscreenElement === stage) {
      [width, height] = [window.innerWidth, window.innerHeight - ($('osk').hidden ? 0 : $('osk').offsetHeight + 8)];
    } else {
      const others = document.querySelector('main').offsetHeight - picture.offsetHeight + 8;  // 8: the focus ring
      [width, height] = [stage.clientWidth - 8, window.innerHeight - others];
    }
    const scale = Math.max(1, Math.floor(Math.min(width * ratio / GLYPH_PIXELS[0], height * ratio / GLYPH_PIXELS[1])));
    this.view.setScale(scale);
    picture.style.width = GLYPH_PIXELS[0] * scale / ratio + 'px';
    picture.style.height = GLYPH_PIXELS[1] * scale / ratio + 'px';
    // On whole device pixels too: a picture between two would be resampled.
    picture.style.left = picture.style.top = '0';
    const at = picture.getBoundingClientRect();
    const nudge = (v) => (Math.ceil(v * ratio - 0.001) - v * ratio) / ratio + 'px';
    picture.style.left = nudge(at.left + window.scrollX);
    picture.style.top = nudge(at.top + window.scrollY);
  }

  bind() {
    const picture = $('picture');
    picture.addEventListener('keydown', (e) => this.onKey(e, true));
    picture.addEventListener('keyup', (e) => this.onKey(e, false));
    picture.addEventListener('blur', () => this.machine && this.machine.releaseAll());  // no key stays down
    const refocus = () => picture.focus();
    // A button's work ends with the focus back on the picture: Enter never presses it again.
    const button = (id, action) => {
      $(id).onclick = async () => {
        refocus();
        await action();
      };
    };
    button('download', () => this.download());
    $('load').onclick = () => {
      refocus();  // also when the file chooser is cancelled
      $('card-file').click();
    };
    $('card-file').onchange = async () => {
      const file = $('card-file').files[0];
      $('card-file').value = '';
      refocus();
      if (file) await this.useCardFile(file);
    };
    button('new-card', () => this.newCard());
    button('eject', () => {
      if (this.machine.cardPresent()) {
        this.note(this.machine.eject());
      } else {
        const said = this.machine.insert();
        this.note(this.machine.cardPresent() ? 'card put in' : said, !this.machine.cardPresent());
      }
      this.updateButtons();
    });
    button('screenshot', () => this.screenshot());
    button('power', async () => {
      await this.powerOn(this.machine.card);
      this.note('powered on again with the same card');
    });
    button('pause', () => {
      this.paused = !this.paused;
      this.start = null;
      if (this.paused) this.machine.releaseAll();
      this.updateButtons();
      this.showStatus();
    });
    $('speed-choice').onchange = () => {
      this.speed = Number($('speed-choice').value) || Infinity;
      this.start = null;
      this.showStatus();
      refocus();
    };
    button('fullscreen', () => (document.fullscreenElement ? document.exitFullscreen() : $('stage').requestFullscreen()));
    button('type-text', () => {
      $('paste-text').value = '';
      $('paste').showModal();
    });
    $('paste-type').onclick = () => {
      $('paste').close();
      refocus();
      this.startPaste($('paste-text').value);
    };
    $('paste-cancel').onclick = () => {
      $('paste').close();
      refocus();
    };
    button('paste-stop', () => this.stopPaste());
    button('keyboard', () => {
      $('osk').hidden = !$('osk').hidden;
      this.fit();
    });
    $('symbolic').onchange = () => {
      this.symbolic = $('symbolic').checked;
      this.machine.releaseAll();
      this.showHelp();
      refocus();
    };
    tvwBuildKeyboard($('osk'), (name, mods) => this.machine && !this.stopped && this.machine.stroke(name, mods));
    if (window.matchMedia('(pointer: coarse)').matches) $('osk').hidden = false;

    // A card image dropped on the picture; dropped anywhere else it is ignored (the browser
    // would leave the page to show the file).
    for (const kind of ['dragover', 'drop']) document.addEventListener(kind, (e) => e.preventDefault());
    const stage = $('stage');
    stage.addEventListener('dragover', (e) => {
      e.preventDefault();
      e.dataTransfer.dropEffect = 'copy';
      stage.classList.add('dropping');
    });
    stage.addEventListener('dragleave', () => stage.classList.remove('dropping'));
    stage.addEventListener('drop', (e) => {
      e.preventDefault();
      stage.classList.remove('dropping');
      const file = e.dataTransfer.files[0];
      refocus();
      if (file) this.useCardFile(file);
    });

    document.addEventListener('visibilitychange', () => {
      if (document.hidden && this.machine) this.machine.releaseAll();
      this.start = null;
    });
    window.addEventListener('resize', () => this.fit());
    document.addEventListener('fullscreenchange', () => {
      this.fit();
      refocus();
    });
  }

  showHelp() {
    $('help').textContent = HELP + (this.symbolic ? '  (keys by the character they type)' : '  (keys by position on a Japanese keyboard)');
  }
}

async function live() {
  try {
    const store = await TvwCardStore.open();
    store.copy = !(await tvwHoldCardLock());
    const card = await store.load();
    const page = new LivePage(store);
    page.bind();
    page.fit();
    await page.powerOn(card);
    if (store.copy) {
      page.note('the card is kept by another tab of this page: this one runs on a copy, and what it writes is not kept', true);
    } else if (!card) {
      if (await store.replace(page.machine.card)) page.note('a new card with README.TXT: press F1 and Enter to read it');
      else page.note('the card could not be kept in this browser: ' + store.failure, true);
    }
    page.showHelp();
    page.fit();
    $('picture').focus();
    requestAnimationFrame((t) => page.tick(t));
    if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
    // For scripts and tests: what the page shows, and whether the card is kept.
    window.tvwriter = {
      screenText: () => page.machine.screenText(),
      frames: () => page.machine.frames(),
      cardPresent: () => page.machine.cardPresent(),
      cardSaved: () => store.pending === 0 && !store.failure && store.card === page.machine.card && page.machine.card.dirty.size === 0,
      cardFiles: async () => (await checkCard(page.machine.card)).files,
      picture: () => Array.from(page.machine.picture().data),
      ready: true,
    };
  } catch (e) {
    show('error', String(e.message || e));
  }
}

if (setting('type') !== null || setting('frames') !== null) batch();
else live();
