// The browser display: draws the window tree that the program pushes on
// its event stream, and posts what the person does back to it as input
// events. Nothing here decides anything: every click, key and menu choice
// goes to the program, and the page shows what the window layer then holds.
'use strict';

const token = document.querySelector('meta[name="telvor-token"]').content;
const desk = document.getElementById('desk');
const statusLine = document.getElementById('status');
const withToken = (path) => path + '?token=' + encodeURIComponent(token);

let tree = { windows: [] };
let openMenu = null;  // { hwnd, path: [positions of the open pop-ups] }
let droppedCombo = 0;

function showStatus(text, lost) {
  statusLine.textContent = text;
  statusLine.classList.toggle('lost', lost);
}

// ---- Input: posted in order, one request at a time -------------------------

const waiting = [];
let sending = false;

function send(event) {
  const last = waiting[waiting.length - 1];
  if (last && last.type === 'char' && event.type === 'char') last.text += event.text;
  else waiting.push(event);
  if (!sending) flush();
}

async function flush() {
  sending = true;
  while (waiting.length) {
    const batch = waiting.splice(0, 256);
    try {
      const r = await fetch(withToken('input'), {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(batch),
      });
      if (!r.ok) showStatus('input refused (' + r.status + ')', true);
    } catch (e) {
      showStatus('connection lost', true);
    }
  }
  sending = false;
}

// ---- The event stream ---------------------------------------------------------

const stream = new EventSource(withToken('events'));
stream.addEventListener('tree', (e) => {
  tree = JSON.parse(e.data);
  render();
  showStatus('connected', false);
});
stream.onerror = () => showStatus('connection lost', true);
// A page that goes gives its place on the server back at once.
window.addEventListener('pagehide', () => stream.close());

// ---- Drawing ------------------------------------------------------------------

function div(cls) {
  const d = document.createElement('div');
  if (cls) d.className = cls;
  return d;
}

function place(el, x, y, cx, cy) {
  el.style.left = x + 'px';
  el.style.top = y + 'px';
  el.style.width = Math.max(cx, 0) + 'px';
  el.style.height = Math.max(cy, 0) + 'px';
}

// A text with its mnemonics: "&&" shows "&", "&x" underlines x.
function label(text) {
  const f = document.createDocumentFragment();
  let plain = '';
  for (let i = 0; i < text.length; ++i) {
    if (text[i] === '&' && i + 1 < text.length) {
      ++i;
      if (text[i] === '&') { plain += '&'; continue; }
      f.append(plain);
      plain = '';
      const u = document.createElement('u');
      u.textContent = text[i];
      f.append(u);
    } else {
      plain += text[i];
    }
  }
  f.append(plain);
  return f;
}

function render() {
  desk.replaceChildren();
  const tops = tree.windows.filter((w) => w.visible);
  let topModal = null;
  for (const w of tops) if (w.modal) topModal = w;
  for (const w of tops) {
    // A modal dialog covers what lies below it, so that only it takes input.
    if (w === topModal) desk.append(div('modal-cover'));
    desk.append(drawWindow(w));
  }
}

function drawWindow(w) {
  const el = div('win ' + w.kind);
  el.dataset.hwnd = w.hwnd;
  el.dataset.kind = w.kind;
  if (w.cls) el.dataset.cls = w.cls;
  if (w.id) el.dataset.id = w.id;
  place(el, w.x, w.y, w.cx, w.cy);
  if (!w.enabled) el.classList.add('disabled');
  if (w.focused) el.classList.add('focused');
  if (w.active) el.classList.add('active');
  if (w.modal) el.classList.add('modal');
  switch (w.kind) {
    case 'edit': drawEdit(el, w); break;
    case 'listbox': drawList(el, w); break;
    case 'combobox': drawCombo(el, w); break;
    case 'button':
      el.append(label(w.text));
      if (w.default) el.classList.add('default');
      el.addEventListener('mousedown', (e) => press(e, w));
      break;
    case 'checkbox':
    case 'radio': {
      const mark = w.kind === 'radio' ? (w.check ? '(*) ' : '( ) ') : ['[ ] ', '[x] ', '[-] '][w.check] || '[ ] ';
      el.append(mark, label(w.text));
      el.addEventListener('mousedown', (e) => press(e, w));
      break;
    }
    case 'static':
    case 'groupbox':
      el.append(label(w.text));
      break;
    default:
      drawFrame(el, w);
  }
  return el;
}

// A button acts as soon as it is pressed: the page may be drawn anew before
// the mouse comes up.
function press(e, w) {
  if (e.button !== 0) return;
  e.preventDefault();
  e.stopPropagation();
  send({ type: 'click', hwnd: w.hwnd });
}

function drawFrame(el, w) {
  if (w.caption) {
    const title = div('title');
    title.textContent = w.text;
    const close = document.createElement('button');
    close.className = 'close';
    close.textContent = 'x';
    close.title = 'Close';
    close.addEventListener('mousedown', (e) => {
      e.stopPropagation();
      e.preventDefault();
      send({ type: 'close', hwnd: w.hwnd });
    });
    title.append(close);
    title.addEventListener('mousedown', (e) => startDrag(e, w, 'move'));
    el.append(title);
  }
  // An iconic window shows its title only; its parent lines the icons up
  // along the bottom of its client area.
  if (w.minimized) {
    el.classList.add('minimized');
    // A double click on the icon restores the window.
    el.addEventListener('dblclick', () => send({ type: 'dblclick', hwnd: w.hwnd }));
    return;
  }
  if (w.menu) el.append(drawMenuBar(w));
  const [cx0, cy0, ccx, ccy] = w.client;
  const client = div('client');
  place(client, Math.max(cx0 - 1, 0), Math.max(cy0 - 1, 0), ccx, ccy);
  if (w.drawing) client.append(drawCanvas(w.drawing, ccx, ccy));
  client.addEventListener('mousedown', (e) => {
    if (e.target !== client && e.target.tagName !== 'CANVAS') return;
    const r = client.getBoundingClientRect();
    send({ type: 'click', hwnd: w.hwnd, x: Math.round(e.clientX - r.left), y: Math.round(e.clientY - r.top) });
  });
  let icons = 0;
  for (const c of w.children) {
    if (!c.visible) continue;
    const child = drawWindow(c);
    if (c.minimized && c.caption) place(child, 4 + 164 * icons++, Math.max(ccy - 24, 0), 160, 20);
    client.append(child);
  }
  el.append(client);
  if (w.caption && w.kind !== 'dialog') {
    // A click activates the window first, then acts on what it hit.
    el.addEventListener('mousedown', () => { if (!w.active) send({ type: 'focus', hwnd: w.hwnd }); }, true);
    if (!w.maximized && !w.minimized) {
      const grip = div('grip');
      grip.title = 'Size';
      grip.addEventListener('mousedown', (e) => { e.stopPropagation(); startDrag(e, w, 'resize'); });
      el.append(grip);
    }
  }
}

function drawCanvas(records, cx, cy) {
  const canvas = document.createElement('canvas');
  canvas.width = cx;
  canvas.height = cy;
  // The texts drawn, one a line, for readers that cannot see the canvas.
  canvas.dataset.text = records.filter((r) => r.k === 'text').map((r) => r.text).join('\n');
  const g = canvas.getContext('2d');
  g.textBaseline = 'top';
  for (const r of records) {
    if (r.k === 'text') {
      // Each text is drawn in the height its font has in the program's own
      // metrics, so that lines the program places one font height apart
      // never overlap on the page.
      const h = r.h || 16;
      g.font = `${h}px monospace`;
      if (r.fill) {
        g.fillStyle = r.fill;
        g.fillRect(r.x1, r.y1, g.measureText(r.text).width, h);
      }
      g.fillStyle = r.colour || '#000';
      g.fillText(r.text, r.x1, r.y1);
    } else if (r.k === 'line') {
      if (!r.colour) continue;
      g.strokeStyle = r.colour;
      g.beginPath();
      g.moveTo(r.x1 + 0.5, r.y1 + 0.5);
      g.lineTo(r.x2 + 0.5, r.y2 + 0.5);
      g.stroke();
    } else {
      if (r.fill) {
        g.fillStyle = r.fill;
        g.fillRect(r.x1, r.y1, r.x2 - r.x1, r.y2 - r.y1);
      }
      if (r.k === 'rect' && r.colour) {
        g.strokeStyle = r.colour;
        g.strokeRect(r.x1 + 0.5, r.y1 + 0.5, r.x2 - r.x1 - 1, r.y2 - r.y1 - 1);
      }
    }
  }
  return canvas;
}

// ---- Menus ----------------------------------------------------------------------

function drawMenuBar(w) {
  const bar = div('menubar');
  bar.style.top = (w.caption ? 19 : 0) + 'px';
  w.menu.forEach((item, pos) => {
    const s = document.createElement('span');
    s.append(label(item.text));
    s.dataset.menu = pos;
    if (item.greyed) s.classList.add('greyed');
    const open = openMenu && openMenu.hwnd === w.hwnd && openMenu.path[0] === pos;
    if (open) s.classList.add('open');
    s.addEventListener('mousedown', (e) => {
      e.stopPropagation();
      if (item.greyed) return;
      if (!item.items) { send({ type: 'menu', hwnd: w.hwnd, code: item.id }); return; }
      openMenu = open ? null : { hwnd: w.hwnd, path: [pos] };
      if (openMenu) send({ type: 'menuopen', hwnd: w.hwnd, code: pos });
      render();
    });
    bar.append(s);
    if (open) bar.append(drawPopup(w, item.items, 1, s));
  });
  return bar;
}

function drawPopup(w, items, depth, anchor) {
  const p = div('popup');
  requestAnimationFrame(() => {
    p.style.left = (depth === 1 ? anchor.offsetLeft : anchor.offsetWidth) + 'px';
    p.style.top = (depth === 1 ? 18 : anchor.offsetTop) + 'px';
  });
  items.forEach((item, pos) => {
    const row = div(item.separator ? 'separator' : '');
    if (!item.separator) {
      row.append(item.checked ? '\u2713 ' : '  ', label(item.text), item.items ? ' \u25b8' : '');
      if (item.greyed) row.classList.add('greyed');
      if (item.id) row.dataset.command = item.id;
      row.addEventListener('mousedown', (e) => {
        e.stopPropagation();
        if (item.greyed) return;
        if (item.items) {
          openMenu.path = openMenu.path.slice(0, depth).concat([pos]);
          render();
          return;
        }
        openMenu = null;
        send({ type: 'menu', hwnd: w.hwnd, code: item.id });
        render();
      });
    }
    p.append(row);
    if (item.items && openMenu.path[depth] === pos) {
      row.style.position = 'relative';
      row.append(drawPopup(w, item.items, depth + 1, row));
    }
  });
  return p;
}

// ---- Controls ----------------------------------------------------------------------

function drawEdit(el, w) {
  if (!w.multiline) el.classList.add('single');
  if (w.focused) {
    const caret = document.createElement('span');
    caret.className = 'caret';
    el.append(w.text.slice(0, w.sel[1]), caret, w.text.slice(w.sel[1]));
  } else {
    el.append(w.text);
  }
  el.addEventListener('mousedown', (e) => {
    e.preventDefault();
    send({ type: 'click', hwnd: w.hwnd, code: offsetAt(el, e) });
  });
}

// The character offset in an edit's text at a point, -1 when unknown.
function offsetAt(el, e) {
  const r = document.caretRangeFromPoint && document.caretRangeFromPoint(e.clientX, e.clientY);
  if (!r || !el.contains(r.startContainer)) return -1;
  let offset = 0;
  for (const n of el.childNodes) {
    if (n === r.startContainer) return offset + r.startOffset;
    if (n.nodeType === Node.TEXT_NODE) offset += n.length;
  }
  return -1;
}

function drawItems(el, w, itemClass) {
  w.items.forEach((text, i) => {
    const row = div(itemClass);
    row.textContent = text;
    row.dataset.index = i;
    if (w.selected.includes(i)) row.classList.add('selected');
    row.addEventListener('mousedown', (e) => {
      e.stopPropagation();
      droppedCombo = 0;
      send({ type: 'select', hwnd: w.hwnd, code: i });
    });
    row.addEventListener('dblclick', () => send({ type: 'dblclick', hwnd: w.hwnd, code: i }));
    el.append(row);
  });
}

function drawList(el, w) {
  drawItems(el, w, '');
  requestAnimationFrame(() => { el.scrollTop = w.top * 16; });
}

function drawCombo(el, w) {
  const text = div('text');
  text.textContent = (w.text || '') + ' \u25be';
  text.addEventListener('mousedown', (e) => {
    e.stopPropagation();
    droppedCombo = droppedCombo === w.hwnd ? 0 : w.hwnd;
    send({ type: 'click', hwnd: w.hwnd });
    render();
  });
  el.append(text);
  // Closed, a combo box shows its text line only; its window's height
  // holds the list that drops down.
  if (droppedCombo === w.hwnd) {
    el.classList.add('dropped');
    drawItems(el, w, 'item');
  } else {
    el.style.height = '18px';
  }
}

// ---- Moving and resizing ---------------------------------------------------------------

function startDrag(e, w, how) {
  if (e.button !== 0 || e.target.tagName === 'BUTTON') return;
  const x0 = e.clientX, y0 = e.clientY;
  const up = (u) => {
    document.removeEventListener('mouseup', up);
    const dx = u.clientX - x0, dy = u.clientY - y0;
    if (dx === 0 && dy === 0) return;
    if (how === 'move') send({ type: 'move', hwnd: w.hwnd, x: w.x + dx, y: w.y + dy });
    else send({ type: 'resize', hwnd: w.hwnd, cx: Math.max(w.cx + dx, 40), cy: Math.max(w.cy + dy, 30) });
  };
  document.addEventListener('mouseup', up);
}

// ---- Keys ----------------------------------------------------------------------------

const virtualKeys = {
  Enter: 13, Backspace: 8, Tab: 9, Escape: 27, Delete: 46, Insert: 45, Home: 36, End: 35, PageUp: 33,
  PageDown: 34, ArrowLeft: 37, ArrowUp: 38, ArrowRight: 39, ArrowDown: 40,
};
for (let i = 1; i <= 12; ++i) virtualKeys['F' + i] = 111 + i;

document.addEventListener('keydown', (e) => {
  if (openMenu && e.key === 'Escape') {
    openMenu = null;
    render();
    e.preventDefault();
    return;
  }
  const mods = { ctrl: e.ctrlKey, shift: e.shiftKey, alt: e.altKey };
  if (virtualKeys[e.key]) {
    send({ type: 'key', code: virtualKeys[e.key], ...mods });
  } else if (e.key.length === 1 && !e.ctrlKey && !e.altKey && !e.metaKey) {
    send({ type: 'char', text: e.key });
  } else if ((e.ctrlKey || e.altKey) && /^[a-z0-9]$/i.test(e.key)) {
    send({ type: 'key', code: e.key.toUpperCase().charCodeAt(0), ...mods });
  } else {
    return;
  }
  e.preventDefault();
});

document.addEventListener('paste', (e) => {
  const text = e.clipboardData.getData('text/plain');
  if (text) send({ type: 'char', text: text.replace(/\r\n/g, '\n') });
  e.preventDefault();
});

// A click outside an open menu or combo box closes it.
document.addEventListener('mousedown', (e) => {
  if ((openMenu || droppedCombo) && !e.target.closest('.menubar, .popup, .combobox')) {
    openMenu = null;
    droppedCombo = 0;
    render();
  }
}, true);
