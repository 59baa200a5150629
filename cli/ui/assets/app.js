// The page of `tidewell ui`. Every address is relative to the page, which lives under
// the server's secret; changes are POSTs with the secret in a header. The state comes
// as server-sent events; the results are fetched again whenever they change.
'use strict';
(function () {
  const secret = location.pathname.split('/')[1];
  const $ = (id) => document.getElementById(id);

  let results = null;       // the last results the server gave
  let resultsVersion = -1;  // the state's "results" they answer
  let loading = -1;         // the version being fetched
  let state = null;
  const selected = new Set();  // item numbers of the current scan
  const kept = new Map();      // group number -> the member kept
  let usageNode = 0;

  // --- Small helpers -------------------------------------------------------------
  function bytes(n) {  // as the engine writes sizes: decimal units
    if (n === 0) return 'Zero KB';
    if (Math.abs(n) < 1000) return n + (Math.abs(n) === 1 ? ' byte' : ' bytes');
    const units = ['KB', 'MB', 'GB', 'TB', 'PB', 'EB'], decimals = [0, 1, 2, 2, 2, 2];
    let value = Math.abs(n), unit = -1;
    do { value /= 1000; unit++; } while (unit < 5 && Number(value.toFixed(decimals[unit])) >= 1000);
    let text = value.toFixed(decimals[unit]);
    if (text.includes('.')) text = text.replace(/0+$/, '').replace(/\.$/, '');
    return (n < 0 ? '-' : '') + text + ' ' + units[unit];
  }
  function count(n, one, many) { return n + ' ' + (n === 1 ? one : many); }
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === false || value === null || value === undefined) continue;
      if (key === 'text') node.textContent = value;
      else if (key === 'class') node.className = value;
      else if (key.startsWith('on')) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? '' : value);
    }
    for (const child of children) if (child !== null && child !== undefined) node.append(child);
    return node;
  }
  async function post(action, body) {
    const response = await fetch(action, {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Tidewell-Secret': secret},
      body: JSON.stringify(body || {}),
    });
    if (!response.ok) {
      let reason = response.statusText;
      try { reason = (await response.json()).error; } catch (e) { /* not JSON */ }
      showMessage(reason);
      return false;
    }
    return true;
  }
  function showMessage(text) {
    $('message').textContent = text || '';
    $('message').hidden = !text;
  }

  // --- Items and selection ---------------------------------------------------------
  const item = (id) => results.items[id];
  const present = (id) => item(id).state === 'present';
  function groupOf(id) { const g = item(id).group; return g >= 0 ? results.groups[g] : null; }
  function keptMember(groupIndex) {
    const group = results.groups[groupIndex];
    let keep = kept.get(groupIndex);
    if (keep === undefined || !present(keep)) keep = group.items.find(present);
    return keep;
  }
  // Whether the page may offer the item for removal: present, and not the copy kept.
  function selectable(id) {
    if (!present(id)) return false;
    const group = groupOf(id);
    if (group && group.category !== 'applications') return keptMember(item(id).group) !== id;
    return true;
  }
  function categoryItems(key) {
    return results.items.filter((i) => i.category === key).map((i) => i.id);
  }
  function setSelected(id, on) {
    if (on && selectable(id)) selected.add(id); else selected.delete(id);
  }
  // The selection's size: each path once, and nothing inside a chosen folder again.
  function selectionSize() {
    const paths = [...new Set([...selected].map((id) => item(id).path))].sort();
    const sizes = new Map();
    for (const id of selected) sizes.set(item(id).path, Math.max(sizes.get(item(id).path) || 0, item(id).size));
    let total = 0, open = null;
    for (const path of paths) {
      if (open !== null && path.startsWith(open + '/')) continue;
      open = path;
      total += sizes.get(path);
    }
    return {count: paths.length, bytes: total};
  }
  function selectionChanged() {
    const {count: n, bytes: size} = selectionSize();
    $('selection').textContent = n ? count(n, 'item', 'items') + ' selected, ' + bytes(size) : 'Nothing selected';
    $('clean').disabled = !n || !state || state.activity !== 'idle';
    for (const box of document.querySelectorAll('input[data-item]')) {
      const id = Number(box.dataset.item);
      box.checked = selected.has(id);
      box.disabled = !selectable(id);
    }
    for (const box of document.querySelectorAll('input[data-category]')) {
      const ids = categoryItems(box.dataset.category).filter(selectable);
      const chosen = ids.filter((id) => selected.has(id)).length;
      box.checked = ids.length > 0 && chosen === ids.length;
      box.indeterminate = chosen > 0 && chosen < ids.length;
      box.disabled = ids.length === 0;
    }
    for (const box of document.querySelectorAll('input[data-app]')) {
      const ids = results.groups[Number(box.dataset.app)].items.filter(selectable);
      const chosen = ids.filter((id) => selected.has(id)).length;
      box.checked = ids.length > 0 && chosen === ids.length;
      box.indeterminate = chosen > 0 && chosen < ids.length;
      box.disabled = ids.length === 0;
    }
    markTreemap();
  }

  // --- Results ---------------------------------------------------------------------
  function itemCheckbox(id) {
    const i = item(id);
    return el('input', {type: 'checkbox', 'data-item': id, 'aria-label': 'Select ' + i.path,
      onchange: (e) => { setSelected(id, e.target.checked); selectionChanged(); }});
  }
  function stateText(i) {
    return i.state === 'trashed' ? ' (in the Trash)' : i.state === 'removed' ? ' (removed)' : '';
  }
  function itemRow(id, extra) {
    const i = item(id);
    const why = el('td', {class: 'why', text: i.why + stateText(i)});
    if (i.helper) why.append(el('span', {class: 'badge', text: 'needs the helper', title: 'Only the privileged helper can remove it'}));
    return el('tr', {class: i.state !== 'present' ? 'gone' : null},
      el('td', {}, itemCheckbox(id)), extra || null,
      el('td', {class: 'path', text: i.path}), el('td', {class: 'n', text: bytes(i.size)}),
      el('td', {class: 'owner', text: i.owner}), why);
  }
  // Long lists are shown a page at a time.
  function itemTable(ids) {
    const table = el('table');
    const body = el('tbody');
    table.append(body);
    const box = el('div', {class: 'items'}, table);
    let shown = 0;
    const more = el('button', {type: 'button', class: 'more'});
    function showMore() {
      for (const id of ids.slice(shown, shown + 300)) body.append(itemRow(id));
      shown = Math.min(ids.length, shown + 300);
      more.textContent = 'Show ' + Math.min(300, ids.length - shown) + ' more of ' + (ids.length - shown);
      more.hidden = shown >= ids.length;
      selectionChanged();
    }
    more.addEventListener('click', showMore);
    box.append(more);
    showMore();
    return box;
  }
  function groupBox(groupIndex) {
    const group = results.groups[groupIndex];
    const images = group.category === 'similarImages';
    const box = el('fieldset', {class: 'group'}, el('legend', {text: group.detail}));
    const table = el('table');
    for (const id of group.items) {
      const radio = el('input', {type: 'radio', name: 'keep-' + groupIndex, 'aria-label': 'Keep ' + item(id).path,
        onchange: () => { kept.set(groupIndex, id); selected.delete(id); renderKeeps(box, groupIndex); selectionChanged(); }});
      radio.checked = keptMember(groupIndex) === id;
      radio.disabled = !present(id);
      const keep = el('td', {class: 'keep'}, el('label', {}, radio, 'keep'));
      const row = itemRow(id, keep);
      if (images) {
        row.children[2].prepend(el('img', {class: 'thumb', alt: '', loading: 'lazy', src: 'thumbnail?item=' + id}), ' ');
      }
      table.append(row);
    }
    box.append(table);
    return box;
  }
  function renderKeeps(box, groupIndex) {
    for (const radio of box.querySelectorAll('input[type=radio]')) {
      radio.checked = radio.getAttribute('aria-label') === 'Keep ' + item(keptMember(groupIndex)).path;
    }
  }
  function appBox(groupIndex) {
    const group = results.groups[groupIndex];
    const ids = group.items;
    const bundle = ids.filter((id) => item(id).type === 'application').reduce((s, id) => s + item(id).size, 0);
    const files = ids.filter((id) => item(id).type !== 'application');
    const check = el('input', {type: 'checkbox', 'data-app': groupIndex, 'aria-label': 'Select ' + (group.title || group.detail) + ' and its files',
      onchange: (e) => { for (const id of ids) setSelected(id, e.target.checked); selectionChanged(); }});
    const details = el('details', {class: 'app'},
      el('summary', {}, el('span', {text: group.title || group.detail}), el('span', {class: 'detail', text: group.detail}),
        el('span', {class: 'n', text: bytes(bundle)}), el('span', {class: 'n', text: count(files.length, 'file', 'files')}),
        el('span', {class: 'n', text: bytes(files.reduce((s, id) => s + item(id).size, 0))})));
    details.addEventListener('toggle', () => {
      if (details.open && details.children.length === 1) details.append(itemTable(ids));
    }, {once: false});
    return el('div', {class: 'category'}, check, details);
  }
  function categoryContent(category) {
    const key = category.key;
    const groups = results.groups.map((g, index) => [g, index]).filter(([g]) => g.category === key);
    if (key === 'applications') return el('div', {class: 'items'}, ...groups.map(([, index]) => appBox(index)));
    if (key === 'duplicates' || key === 'similarImages') {
      return el('div', {class: 'items'}, ...groups.map(([, index]) => groupBox(index)));
    }
    return itemTable(categoryItems(key));
  }
  function categoryRow(category) {
    const check = el('input', {type: 'checkbox', 'data-category': category.key, 'aria-label': 'Select all of ' + category.label,
      onchange: (e) => { for (const id of categoryItems(category.key)) setSelected(id, e.target.checked); selectionChanged(); }});
    const details = el('details', {class: category.reclaimable ? null : 'review', 'data-key': category.key},
      el('summary', {}, el('span', {class: 'label', text: category.label}), el('span', {class: 'n count', text: String(category.count)}),
        el('span', {class: 'n size', text: bytes(category.size)}), el('span', {class: 'detail', text: category.detail})));
    details.addEventListener('toggle', () => {
      if (details.open && details.children.length === 1) {
        details.append(categoryContent(category));
        selectionChanged();
      }
    });
    return el('div', {class: 'category', 'data-key': category.key}, check, details);
  }
  function renderResults() {
    $('title').textContent = 'Tidewell scan of ' + results.where;
    $('where').textContent = '~ is ' + results.home + '.';
    // Open categories stay open when the results come again.
    const open = new Set([...document.querySelectorAll('#categories details[open]')].map((d) => d.dataset.key));
    const list = $('categories');
    list.replaceChildren();
    for (const category of results.categories) {
      if (category.found === 0) continue;
      const row = categoryRow(category);
      list.append(row);
      if (open.has(category.key)) row.querySelector('details').open = true;
    }
    $('total').textContent = 'Reclaimable now, each item once: ' + bytes(results.reclaimable);
    $('found').hidden = false;

    const biggest = $('biggest-items');
    biggest.replaceChildren(...results.biggestItems.map((i) => el('tr', {},
      el('td', {class: 'n', text: bytes(i.size)}), el('td', {text: labelOf(i.category)}), el('td', {class: 'path', text: i.path}))));
    $('biggest-folders').replaceChildren(...results.biggestFolders.map((f) => el('tr', {},
      el('td', {class: 'n', text: bytes(f.size)}), el('td', {class: 'path', text: f.path}))));
    $('biggest').hidden = results.biggestItems.length === 0 && results.biggestFolders.length === 0;
    $('problem-list').replaceChildren(...results.problems.map((p) => el('li', {text: p})));
    $('problems').hidden = results.problems.length === 0;
    $('usage').hidden = results.usage === null;
    if (results.usage !== null) showUsage(usageNode);
    selectionChanged();
  }
  function labelOf(key) {
    const category = results.categories.find((c) => c.key === key);
    return category ? category.label : key;
  }
  async function loadResults(version) {
    const response = await fetch('results');
    if (!response.ok) return;
    const fresh = await response.json();
    if (!results || fresh.scan !== results.scan) {
      selected.clear();
      kept.clear();
      usageNode = 0;
    }
    results = fresh;
    resultsVersion = version;
    for (const id of [...selected]) if (!selectable(id)) selected.delete(id);
    // Duplicates: every copy but the one kept is offered; nothing is chosen until asked.
    renderResults();
  }

  // --- Disk usage --------------------------------------------------------------------
  async function showUsage(node) {
    const box = $('treemap');
    const width = Math.max(320, Math.round(box.clientWidth || 1000));
    const height = Math.round(Math.min(800, Math.max(240, width * 0.6)));
    const [folder, picture] = await Promise.all([
      fetch('usage?node=' + node).then((r) => (r.ok ? r.json() : null)),
      fetch('treemap?node=' + node + '&w=' + width + '&h=' + height).then((r) => (r.ok ? r.text() : null)),
    ]);
    if (!folder || picture === null) return;
    usageNode = node;
    box.innerHTML = picture;
    $('usage-path').textContent = folder.path + ' \u2014 ' + bytes(folder.size);
    $('usage-up').disabled = folder.parent === null;
    $('usage-up').onclick = () => showUsage(folder.parent);
    $('usage-children').replaceChildren(...folder.children.filter((c) => c.folder).slice(0, 12).map((c) =>
      el('button', {type: 'button', text: c.name + ' ' + bytes(c.size), 'aria-label': 'Zoom into ' + c.name,
        onclick: () => showUsage(c.id)})));
    markTreemap();
  }
  function markTreemap() {
    if (!results) return;
    const nodes = new Set([...selected].map((id) => item(id).node).filter((n) => n !== undefined));
    for (const tile of document.querySelectorAll('#treemap g[data-node]')) {
      tile.classList.toggle('marked', nodes.has(Number(tile.dataset.node)));
    }
  }
  $('treemap').addEventListener('mousemove', (e) => {
    const tile = e.target.closest('g');
    const title = tile && tile.querySelector('title');
    if (title) $('details').textContent = title.textContent.replace('\n', '  \u2014  ');
  });
  $('treemap').addEventListener('click', async (e) => {
    const tile = e.target.closest('g[data-node]');
    if (!tile) return;
    const node = Number(tile.dataset.node);
    if (node === usageNode) return;
    const folder = await fetch('usage?node=' + node).then((r) => (r.ok ? r.json() : null));
    if (!folder) return;
    showUsage(folder.children.length ? node : folder.parent === null ? node : folder.parent);
  });

  // --- State ---------------------------------------------------------------------------
  const activities = {idle: 'Ready', starting: 'Starting…', scanning: 'Scanning', cleaning: 'Cleaning', restoring: 'Putting back'};
  function renderOutcome() {
    const clean = state.clean, undo = state.undo;
    $('outcome').hidden = !clean;
    if (!clean) return;
    const done = clean.items.filter((i) => i.ok).length;
    const verb = {trash: 'moved to the Trash', delete: 'deleted', shred: 'shredded'}[clean.mode];
    $('outcome-summary').textContent = count(done, 'item', 'items') + ' ' + verb + ' (' + bytes(clean.size) + ')' +
      (done < clean.items.length ? ', ' + (clean.items.length - done) + ' failed' : '') + '.';
    const lines = clean.items.map((i) => el('li', {class: i.ok ? 'ok' : 'failed',
      text: (i.ok ? '\u2713 ' + verb + ': ' : '\u2717 ') + i.path + (i.ok ? '' : ': ' + i.reason)}));
    if (undo) {
      for (const i of undo.items) {
        lines.push(el('li', {class: i.ok ? 'ok' : 'failed', text: (i.ok ? '\u21B6 put back: ' : '\u2717 not put back: ') + i.path + (i.ok ? '' : ': ' + i.reason)}));
      }
    }
    $('outcome-list').replaceChildren(...lines);
    $('undo').hidden = !clean.canUndo;
    $('undo').disabled = state.activity !== 'idle';
  }
  function onState(fresh) {
    state = fresh;
    const busy = state.activity !== 'idle';
    const progress = state.progress;
    $('activity').textContent = progress && busy ? progress.activity : (activities[state.activity] || state.activity);
    $('current').textContent = progress && busy ? progress.current : '';
    const bar = $('progress');
    if (progress && progress.fraction !== null && busy) bar.value = progress.fraction;
    else if (busy) bar.removeAttribute('value');
    else bar.value = 1;
    bar.hidden = !busy;
    $('rescan').disabled = busy;
    $('stop').hidden = state.activity !== 'scanning';
    if (state.message) showMessage(state.message);
    renderOutcome();
    if (state.scan !== null && state.results !== resultsVersion && state.results !== loading) {
      loading = state.results;
      loadResults(state.results);
    }
    else if (results) selectionChanged();
  }

  // --- Actions -------------------------------------------------------------------------
  $('rescan').addEventListener('click', () => { showMessage(''); post('scan'); });
  $('stop').addEventListener('click', () => post('stop'));
  $('undo').addEventListener('click', () => post('undo', {clean: state.clean.number}));
  $('clean').addEventListener('click', () => {
    const {count: n, bytes: size} = selectionSize();
    const mode = $('mode').value;
    const what = count(n, 'item', 'items') + ' (' + bytes(size) + ')';
    const helper = [...selected].filter((id) => item(id).helper).length;
    $('confirm-text').textContent =
      (mode === 'trash' ? 'Move ' + what + ' to the Trash? You can put them back from here.'
        : mode === 'delete' ? 'Delete ' + what + '? This cannot be undone.'
          : 'Shred ' + what + '? They are overwritten before they are removed; this cannot be undone.') +
      (helper ? ' ' + count(helper, 'item needs', 'items need') + ' the privileged helper.' : '');
    $('confirm-yes').textContent = mode === 'trash' ? 'Move to the Trash' : mode === 'delete' ? 'Delete' : 'Shred';
    $('confirm').showModal();
    $('confirm-no').focus();
  });
  $('confirm-no').addEventListener('click', () => $('confirm').close());
  $('confirm-yes').addEventListener('click', async () => {
    $('confirm').close();
    showMessage('');
    const ids = [...selected];
    if (await post('clean', {scan: results.scan, items: ids, mode: $('mode').value})) selected.clear();
    selectionChanged();
  });

  const events = new EventSource('events');
  events.onmessage = (e) => onState(JSON.parse(e.data));
  events.onerror = () => { $('activity').textContent = 'Not connected: is tidewell ui still running?'; };
})();
