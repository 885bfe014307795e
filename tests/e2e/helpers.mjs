// What tests do with the page: open it, switch pages, log in, read toasts and the store.
import assert from 'node:assert/strict'
import { PAGE_URL } from './harness.mjs'

export const ACCENT = 'rgb(72, 142, 255)'

// A fresh browser context (own local storage) with one page at the window's size.
// `still` turns CSS transitions off, for tests that read colours.
export async function openPage(bench, { init, still = false } = {}) {
  const context = await bench.browser.newContext({ viewport: { width: 1540, height: 950 } })
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (err) => errors.push(err))
  page.errors = errors
  await page.addInitScript(recordToasts)
  if (init) await page.addInitScript(init)
  await page.goto(PAGE_URL)
  await page.locator('.el-menu-item.is-active').waitFor()
  if (still) await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; }' })
  return page
}

export const closePage = (page) => page.context().close()

// Polls a condition the page cannot wait for itself (the mock's records, request events).
export async function waitUntil(check, what, ms = 8000) {
  const end = Date.now() + ms
  while (Date.now() < end) {
    if (await check()) return
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`timed out waiting for ${what}`)
}

// The store's getters, as the page sees them.
export function getters(page) {
  return page.evaluate(() => {
    const store = document.getElementById('app').__vue_app__.config.globalProperties.$store
    return JSON.parse(JSON.stringify(store.getters))
  })
}

export const menuItem = (page, label) => page.locator('.el-menu-item', { hasText: label })

// A toolkit component the page forgot to register renders as a bare <el-…> element.
export async function expectAllResolved(page) {
  const bare = await page.evaluate(() => [
    ...new Set([...document.querySelectorAll('*')].map((e) => e.localName).filter((n) => n.startsWith('el-'))),
  ])
  assert.deepEqual(bare, [], 'unregistered toolkit components')
}

export async function switchPage(page, label) {
  await menuItem(page, label).click()
  await page.locator('.el-menu-item.is-active', { hasText: label }).waitFor()
  await page.locator('.content .page').waitFor()
  await expectAllResolved(page)
}

export const activeMenuLabel = (page) => page.locator('.el-menu-item.is-active .menu-label').innerText()

// Every toast the page shows, in order, kept after it fades: on a busy machine one can come
// and go between two steps of a test, and an older one with the same text must not stand in
// for the one a step is expected to show.
function recordToasts() {
  window.__toasts = []
  window.__toastsChecked = 0
  new MutationObserver((records) => {
    for (const record of records) {
      for (const node of record.addedNodes) {
        if (node.nodeType !== Node.ELEMENT_NODE) continue
        for (const el of node.matches('.el-message') ? [node] : node.querySelectorAll('.el-message')) {
          const kind = /el-message--(success|info|warning|error)\b/.exec(el.className)?.[1]
          // An error with a reason shows it under its headline: `text` is the headline.
          const part = (selector) => el.querySelector(selector)?.textContent.trim()
          const text = part('.toast-headline') ?? part('.el-message__content')
          window.__toasts.push({ kind, text, reason: part('.toast-reason') ?? '' })
        }
      }
    }
  }).observe(document, { childList: true, subtree: true })
}

// Waits for a toast of the kind (success, error, info) with exactly this text (and, when
// given, exactly this reason under it), shown after the one the previous call found.
export async function expectToast(page, kind, text, reason) {
  await page
    .waitForFunction(
      ({ kind, text, reason }) => {
        const i = window.__toasts.findIndex(
          (t, i) => i >= window.__toastsChecked && t.kind === kind && t.text === text && (reason === null || t.reason === reason),
        )
        if (i >= 0) window.__toastsChecked = i + 1
        return i >= 0
      },
      { kind, text, reason: reason ?? null },
      { timeout: 8000 },
    )
    .catch(async (err) => {
      const shown = await page.evaluate(() => window.__toasts.slice(window.__toastsChecked)).catch(() => [])
      throw new Error(`no ${kind} toast "${text}"${reason ? ` (${reason})` : ''}; shown since the last one found: ${JSON.stringify(shown)}\n${err.message}`)
    })
}

export const loginDialog = (page) => page.locator('.login-dialog')

export async function openLogin(page) {
  await page.locator('.login-button .login').click()
  await loginDialog(page).waitFor()
}

// Fills the dialog and clicks its button; the caller checks the outcome.
export async function submitLogin(page, account, password) {
  await openLogin(page)
  await loginDialog(page).locator('.account input').fill(account)
  await loginDialog(page).locator('.password input').fill(password)
  await loginDialog(page).locator('.submit').click()
}

export async function login(page, account = 'demo', password = 'demo123') {
  await submitLogin(page, account, password)
  await expectToast(page, 'success', '登录成功')
  await page.locator('.login-button .logout').waitFor()
}

export async function screenshot(page, artifacts, name) {
  await expectAllResolved(page)
  // A dialog still fading in would be caught half-drawn.
  await page
    .waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'), null, { timeout: 2000 })
    .catch(() => {})
  const file = `${artifacts}/${name}.png`
  await page.screenshot({ path: file })
  return file
}

export async function mockConfig(bench, config) {
  Object.assign(bench.mock.state, config)
}
