// The on-screen keyboard for touch screens: the keys of the machine's Japanese (JIS) keyboard
// with their legends. A tap strikes the key; Shift, Ctrl and Alt hold for the next key.
'use strict';

// Rows of [key name, legend, shifted legend, width in key units].
const TVW_KEYBOARD_ROWS = [
  [['Esc', 'Esc'], ['F1', 'F1'], ['F2', 'F2'], ['F3', 'F3'], ['F4', 'F4'], ['F5', 'F5'], ['F6', 'F6'],
   ['F7', 'F7'], ['F8', 'F8'], ['Insert', 'Ins'], ['Delete', 'Del'], ['Home', 'Home'], ['End', 'End']],
  [['1', '1', '!'], ['2', '2', '"'], ['3', '3', '#'], ['4', '4', '$'], ['5', '5', '%'], ['6', '6', '&'],
   ['7', '7', "'"], ['8', '8', '('], ['9', '9', ')'], ['0', '0'], ['Minus', '-', '='], ['Caret', '^', '~'],
   ['Yen', '\u00a5', '|'], ['Backspace', 'BS', '', 1.5]],
  [['Tab', 'Tab', '', 1.5], ['Q', 'Q'], ['W', 'W'], ['E', 'E'], ['R', 'R'], ['T', 'T'], ['Y', 'Y'], ['U', 'U'],
   ['I', 'I'], ['O', 'O'], ['P', 'P'], ['At', '@', '`'], ['LeftBracket', '[', '{'], ['Enter', 'Enter', '', 1.5]],
  [['A', 'A'], ['S', 'S'], ['D', 'D'], ['F', 'F'], ['G', 'G'], ['H', 'H'], ['J', 'J'], ['K', 'K'], ['L', 'L'],
   ['Semicolon', ';', '+'], ['Colon', ':', '*'], ['RightBracket', ']', '}'], ['PageUp', 'PgUp'], ['Up', '\u2191']],
  [['LeftShift', 'Shift', '', 1.5], ['Z', 'Z'], ['X', 'X'], ['C', 'C'], ['V', 'V'], ['B', 'B'], ['N', 'N'],
   ['M', 'M'], ['Comma', ',', '<'], ['Period', '.', '>'], ['Slash', '/', '?'], ['Ro', '\\', '_'],
   ['PageDown', 'PgDn'], ['Down', '\u2193']],
  [['LeftCtrl', 'Ctrl', '', 1.5], ['LeftAlt', 'Alt', '', 1.5], ['Space', '', '', 6], ['Left', '\u2190'],
   ['Right', '\u2192']],
];
const TVW_KEYBOARD_MODIFIERS = { LeftShift: 1, LeftCtrl: 2, LeftAlt: 4 };

// Fills `container` with the keys; `strike(name, mods)` types one.
function tvwBuildKeyboard(container, strike) {
  let mods = 0;
  const modifierKeys = [];
  for (const row of TVW_KEYBOARD_ROWS) {
    const line = document.createElement('div');
    line.className = 'osk-row';
    for (const [name, legend, shifted = '', width = 1] of row) {
      const key = document.createElement('button');
      key.type = 'button';
      key.tabIndex = -1;  // the keys never take the focus from the picture
      key.dataset.key = name;
      key.style.flexGrow = width;
      key.setAttribute('aria-label', name);
      key.innerHTML = shifted ? '<small></small><span></span>' : '<span></span>';
      key.lastChild.textContent = legend;
      if (shifted) key.firstChild.textContent = shifted;
      const press = () => {
        const bit = TVW_KEYBOARD_MODIFIERS[name];
        if (bit) {
          mods ^= bit;
        } else {
          strike(name, mods);
          mods = 0;
        }
        for (const k of modifierKeys) k.classList.toggle('held', (mods & TVW_KEYBOARD_MODIFIERS[k.dataset.key]) !== 0);
      };
      // A key strikes as the finger or the button goes down (the focus stays on the picture);
      // a click without a pointer (assistive technology) strikes too.
      key.addEventListener('pointerdown', (e) => {
        e.preventDefault();
        press();
      });
      key.addEventListener('click', (e) => e.detail === 0 && press());
      if (TVW_KEYBOARD_MODIFIERS[name]) modifierKeys.push(key);
      line.appendChild(key);
    }
    container.appendChild(line);
  }
}
