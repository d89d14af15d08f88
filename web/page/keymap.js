// The host's keys by position (KeyboardEvent.code) as the keys of a JIS keyboard in the same
// places, named as the machine's keyboard names them; the US keys in those places count too.
'use strict';
const TVW_KEYS_BY_CODE = (() => {
  const map = {
    Escape: 'Esc', Backquote: 'HankakuZenkaku', Minus: 'Minus', Equal: 'Caret', IntlYen: 'Yen',
    Backspace: 'Backspace', Tab: 'Tab', BracketLeft: 'At', BracketRight: 'LeftBracket', Enter: 'Enter',
    CapsLock: 'CapsLock', Semicolon: 'Semicolon', Quote: 'Colon', Backslash: 'RightBracket',
    ShiftLeft: 'LeftShift', Comma: 'Comma', Period: 'Period', Slash: 'Slash', IntlRo: 'Ro',
    IntlBackslash: 'Ro', ShiftRight: 'RightShift', ControlLeft: 'LeftCtrl', MetaLeft: 'LeftWin',
    AltLeft: 'LeftAlt', NonConvert: 'Muhenkan', Space: 'Space', Convert: 'Henkan',
    KanaMode: 'KatakanaHiragana', AltRight: 'RightAlt', MetaRight: 'RightWin', ContextMenu: 'Menu',
    ControlRight: 'RightCtrl', PrintScreen: 'PrintScreen', ScrollLock: 'ScrollLock', Pause: 'Pause',
    Insert: 'Insert', Home: 'Home', PageUp: 'PageUp', Delete: 'Delete', End: 'End', PageDown: 'PageDown',
    ArrowUp: 'Up', ArrowLeft: 'Left', ArrowDown: 'Down', ArrowRight: 'Right', NumLock: 'NumLock',
    NumpadDivide: 'KpDivide', NumpadMultiply: 'KpMultiply', NumpadSubtract: 'KpSubtract',
    NumpadAdd: 'KpAdd', NumpadEnter: 'KpEnter', NumpadDecimal: 'KpDecimal',
  };
  for (let c = 65; c <= 90; c++) map['Key' + String.fromCharCode(c)] = String.fromCharCode(c);
  for (let d = 0; d <= 9; d++) {
    map['Digit' + d] = String(d);
    map['Numpad' + d] = 'Kp' + d;
  }
  for (let f = 1; f <= 12; f++) map['F' + f] = 'F' + f;
  return map;
})();

// The keys that type characters in the main block, and the modifiers: the symbolic mode takes
// these by what the host layout types; every other key it takes by position.
const TVW_TYPED_SYMBOLICALLY = new Set([
  'Space', 'Minus', 'Caret', 'Yen', 'At', 'LeftBracket', 'Semicolon', 'Colon', 'RightBracket', 'Comma',
  'Period', 'Slash', 'Ro', 'LeftShift', 'RightShift', 'LeftCtrl', 'RightCtrl', 'LeftAlt', 'RightAlt',
  'LeftWin', 'RightWin',
]);

function tvwTypedSymbolically(name) {
  return TVW_TYPED_SYMBOLICALLY.has(name) || /^[A-Z0-9]$/.test(name);
}
