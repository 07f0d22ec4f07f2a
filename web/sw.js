// The page's service worker: keeps the page's files for use without the
// network. The build lists them in tanksim-files.json with their sizes, their
// SHA-256 and a version taken from all of them. The files of one version are
// kept together in a cache of their own, taken whole or not at all, and a page
// loads every file from the set its address came from.
//
// Each load of the page with the network asks for the list; a new version is
// taken whole before the page is served from it, if that takes no longer than
// `patience`, else the page comes from the kept set and the new one serves the
// next load. Without the network the kept set serves at once.
//
// Every address is relative to the worker's own folder, its scope, so the page
// works from any static host and from a sub-folder.
'use strict';

const listName = 'tanksim-files.json';
const setPrefix = 'tanksim-set-';
const pointerCache = 'tanksim-current';
const scope = new URL(self.registration.scope);
const at = (name) => new URL(name, scope).href;
const patience = 4000; // ms

// The set each open page loaded from, by the page's client id. A worker that
// was stopped and started again has forgotten them: such a page then loads from
// the current set.
const chosen = new Map();

function within(ms, promise) {
  let timer = 0;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error('The network is too slow.')), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

function wellFormed(list) {
  return (
    list &&
    typeof list.version === 'string' &&
    /^[0-9a-f]{8,64}$/.test(list.version) &&
    Array.isArray(list.files) &&
    list.files.every(
      (f) => f && typeof f.name === 'string' && typeof f.sha256 === 'string' && !/^[a-z]+:|^\/|\.\./i.test(f.name),
    )
  );
}

async function listOnNetwork() {
  const response = await fetch(at(listName), { cache: 'no-store' });
  if (!response.ok) throw new Error(`${listName}: ${response.status}`);
  const list = await response.json();
  if (!wellFormed(list)) throw new Error(`${listName} is not a list of the page's files.`);
  return list;
}

function hex(buffer) {
  return Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');
}

// One file of a set, checked against the list: a host or a proxy that still
// hands out an older copy makes the whole set fail rather than mix versions.
async function fetchChecked(file) {
  const response = await fetch(at(file.name), { cache: 'no-store' });
  if (!response.ok) throw new Error(`${file.name}: ${response.status}`);
  const body = await response.arrayBuffer();
  const sha = hex(await crypto.subtle.digest('SHA-256', body));
  if (sha !== file.sha256) throw new Error(`${file.name} is not the one its list names.`);
  // Only the type goes with it: the body is kept as it came out, decoded.
  const type = response.headers.get('Content-Type');
  return new Response(body, { status: 200, headers: type ? { 'Content-Type': type } : {} });
}

// Whether a set's cache holds the whole set: its list goes in last.
async function whole(name) {
  const cache = await caches.open(name);
  return !!(await cache.match(at(listName)));
}

// Takes every file of a version into its cache; nothing is kept of a set that
// could not be taken whole. Resolves with the cache's name.
async function take(list) {
  const name = setPrefix + list.version;
  if ((await caches.has(name)) && (await whole(name))) return name;
  try {
    const responses = await Promise.all(list.files.map(fetchChecked));
    const cache = await caches.open(name);
    await Promise.all(list.files.map((file, i) => cache.put(at(file.name), responses[i])));
    await cache.put(
      at(listName),
      new Response(JSON.stringify(list), { headers: { 'Content-Type': 'application/json' } }),
    );
  } catch (e) {
    await caches.delete(name);
    throw e;
  }
  return name;
}

async function current() {
  const pointer = await (await caches.open(pointerCache)).match(at('current'));
  if (!pointer) return null;
  const name = await pointer.text();
  return (await caches.has(name)) && (await whole(name)) ? name : null;
}

async function makeCurrent(name) {
  await (await caches.open(pointerCache)).put(at('current'), new Response(name));
}

// The network's version, taken whole and made current.
async function refresh() {
  const name = await take(await listOnNetwork());
  await makeCurrent(name);
  return name;
}

// Drops the sets that neither the current one nor an open page uses.
async function tidy() {
  const open = new Set((await self.clients.matchAll({ includeUncontrolled: true })).map((c) => c.id));
  for (const id of chosen.keys()) if (!open.has(id)) chosen.delete(id);
  const keep = new Set(chosen.values());
  const now = await current();
  if (now) keep.add(now);
  for (const name of await caches.keys()) {
    if (name.startsWith(setPrefix) && !keep.has(name)) await caches.delete(name);
  }
}

self.addEventListener('install', (event) => {
  // The first visit takes the set at once, so that the next load needs no
  // network; a worker of a newer build takes over at once too, since every
  // set it serves is whole.
  event.waitUntil(refresh().then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(tidy().then(() => self.clients.claim()));
});

function isPage(url) {
  return url.origin === scope.origin && (url.pathname === scope.pathname || url.pathname === scope.pathname + 'index.html');
}

async function servePage(event) {
  const kept = await current();
  const fresh = refresh();
  event.waitUntil(fresh.catch(() => {}).then(tidy));
  let name = kept;
  try {
    name = await within(patience, fresh);
  } catch (_) {
    // no network, or too slow: the kept set
  }
  if (!name) return fetch(event.request);
  const page = await (await caches.open(name)).match(at('index.html'));
  if (!page) return fetch(event.request);
  if (event.resultingClientId) chosen.set(event.resultingClientId, name);
  return page;
}

async function serveFile(event) {
  const name = chosen.get(event.clientId) || (await current());
  if (name) {
    const kept = await (await caches.open(name)).match(event.request);
    if (kept) return kept;
  }
  return fetch(event.request);
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;
  const url = new URL(request.url);
  if (!url.href.startsWith(scope.href)) return;
  if (request.mode === 'navigate') {
    if (isPage(url)) event.respondWith(servePage(event));
    return;
  }
  event.respondWith(serveFile(event));
});
