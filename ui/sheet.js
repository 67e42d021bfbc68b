// The sheet page (and, at "#suggest", the omnibox suggestion popup). On
// "open" it draws the backdrop and the mode's dialog, then answers
// "sheet.ready" with the event's generation and the time of the first frame
// that shows it once the frame is laid out, and "sheet.painted" after the
// next frame; late backdrop pieces of the same generation are added;
// "keyboard" says the sheet got the keyboard; "closed" clears it.
import {bootPage, showError} from './shared/page.js';
import {answerReady} from './shared/bridge.js';
import {openPlan, pieceForGeneration, backdropPieces, anchoredPosition} from './shared/model/overlay.js';
import {el} from './shared/dom.js';
import {t} from './shared/i18n.js';
import {MODES} from './sheet/modes.js';
import {createBackdrop} from './sheet/backdrop.js';
import {startSuggest} from './suggest.js';

if (location.hash === '#suggest') {
  startSuggest();
} else {
  startSheet();
}

function startSheet() {
  document.documentElement.dataset.role = 'sheet';
  const dialog = document.getElementById('dialog');
  const title = document.getElementById('sheet-title');
  const body = document.getElementById('sheet-body');
  let current = null;  // {mode, gen, payload, frame, view}
  // A title given as a function is drawn again with every state, so a
  // language switched while the sheet is open retitles it too.
  let titleOf = null;

  const {bridge} = bootPage((state) => {
    if (current && titleOf) title.textContent = titleOf();
    if (current && current.view && current.view.update) current.view.update(state);
  });

  const backdropView = createBackdrop(document.getElementById('backdrop'));

  function close() {
    bridge.send('sheet.close', {refocus: true});
  }

  // What a mode module gets: the payload, the live state, a place to draw,
  // and `run`, which sends a command and shows its failure as text.
  function contextFor(plan) {
    return {
      bridge,
      mode: plan.mode,
      payload: plan.payload,
      state: () => bridge.state() || {},
      body,
      setTitle: (text) => {
        titleOf = typeof text === 'function' ? text : null;
        title.textContent = titleOf ? titleOf() : text;
      },
      close,
      run(cmd, args, statusNode) {
        if (statusNode) {
          statusNode.textContent = '';
          statusNode.className = 'status';
        }
        return bridge.call(cmd, args).catch((error) => {
          showError(statusNode || null, error, t);
          return undefined;
        });
      },
    };
  }

  bridge.onEvent('open', (event) => {
    if (current && current.view && current.view.dispose) current.view.dispose();
    const plan = openPlan(event);
    const drawn = plan.backdrop ? backdropView.draw(plan.backdrop) : Promise.resolve();
    document.body.dataset.mode = plan.mode;
    title.textContent = '';
    titleOf = null;
    body.replaceChildren();
    dialog.style.left = '';
    dialog.style.top = '';
    dialog.classList.remove('anchored');
    const mount = MODES[plan.mode];
    let view = null;
    if (mount) {
      try {
        view = mount(contextFor(plan)) || null;
      } catch (error) {
        showError(body, {message: String(error && error.message)}, t);
      }
    } else {
      title.textContent = t('ui.sheet.unknown');
      body.append(el('p', {className: 'muted', text: plan.mode}));
    }
    current = Object.assign(plan, {view});
    document.body.classList.add('open');
    // Lay out, place next to the anchor when there is one, then answer.
    const position = anchoredPosition(plan.payload.anchor, plan.frame, {w: dialog.offsetWidth, h: dialog.offsetHeight});
    if (position && plan.mode !== 'find') {
      dialog.classList.add('anchored');
      dialog.style.left = position.x + 'px';
      dialog.style.top = position.y + 'px';
    }
    // Shown once the backdrop is drawn too (the browser shows the overlay
    // anyway after a short fallback). The frame being made now is the first
    // to show this open: the window shows this page's pictures made from
    // now on (wall-clock time, as the browser stamps frames), never the
    // last picture of the sheet before.
    drawn.then(() => requestAnimationFrame(() => {
      answerReady(bridge, 'sheet.ready', plan, {drawnAt: Date.now()});
      requestAnimationFrame(() => answerReady(bridge, 'sheet.painted', plan));
    }));
    // A sheet shown without the keyboard (a page's question while someone
    // types in the toolbar) focuses nothing yet: a focused field would show
    // its ring and caret while the keys go elsewhere. It does once the
    // sheet gets the keyboard (the person clicks it).
    current.awaitsKeyboard = current.awaitsClick = plan.payload.withoutKeyboard === true;
    if (current.awaitsKeyboard) {
      if (document.activeElement && document.activeElement !== document.body) document.activeElement.blur();
    } else {
      focusFirst();
    }
  });

  function focusFirst() {
    const focus = body.querySelector('[autofocus], [data-focus-later]') ||
      body.querySelector('.settings-content input, input, select, textarea, button');
    if (focus) focus.focus();
  }

  // The sheet got the keyboard: a sheet that waited for it focuses its
  // first control, unless the click that gave it the keyboard focused one.
  // That click may reach the page before or after this event: a first press
  // beside the controls focuses the first one too, and does not take the
  // focus away again.
  bridge.onEvent('keyboard', () => {
    if (!current || !current.awaitsKeyboard) return;
    current.awaitsKeyboard = false;
    if (!document.activeElement || document.activeElement === document.body) focusFirst();
  });
  document.addEventListener('mousedown', (event) => {
    if (!current || !current.awaitsClick) return;
    current.awaitsClick = false;
    if (event.button !== 0 || event.target.closest('input, button, select, textarea, label, a')) return;
    event.preventDefault();
    focusFirst();
  }, true);

  bridge.onEvent('backdropPiece', (piece) => {
    const kept = current ? pieceForGeneration(piece, current.gen) : null;
    if (kept) backdropView.add(kept);
  });
  bridge.onEvent('backdrop', (event) => backdropView.draw(backdropPieces(event.backdrop)));
  bridge.onEvent('closed', () => {
    if (current && current.view && current.view.dispose) current.view.dispose();
    current = null;
    document.body.classList.remove('open');
    body.replaceChildren();
  });

  document.getElementById('sheet-close').addEventListener('click', close);
  document.getElementById('scrim').addEventListener('click', () => {
    if (current && current.mode !== 'welcome' && current.mode !== 'pagedialog') close();
  });
  document.addEventListener('keydown', (event) => {
    // A page's question answers its own Escape (Cancel).
    if (event.key === 'Escape' && current && current.mode !== 'welcome' && current.mode !== 'pagedialog') {
      event.preventDefault();
      if (current.mode === 'find') bridge.send('find.stop');
      close();
    }
  });
}
