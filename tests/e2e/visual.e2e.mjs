import assert from 'node:assert/strict'
import { closePage, login, openPage, screenshot, switchPage } from './helpers.mjs'

// What every view owes the eye: no English tooltips, readable grey text, and dialogs that
// fit a laptop's screen.

const LAPTOP = { width: 1366, height: 768 }

// Clients on addresses no simulator uses: the page's requests to them are answered here.
// One answers its configuration, the other refuses every connection.
const READABLE = '127.0.0.98'
const REFUSING = '127.0.0.99'
const CLIENTS = [
  { mac: '025a7f000062', address: READABLE, friendly_name: '读得到', platform: 'windows' },
  { mac: '025a7f000063', address: REFUSING, friendly_name: '连不上', platform: 'windows' },
  ...Array.from({ length: 5 }, (_, i) => ({ mac: `025a7f0000${70 + i}`, address: `127.0.0.${70 + i}`, friendly_name: `备用${i}`, platform: 'linux' })),
]
const DEVICES = [
  { _id: '63d8f2a10000000000000001', id: '63d8f2a10000000000000001', uuid: 'SN-VISUAL', company_id: 'c-demo', baseInfo: { name: '样机', mac: '' } },
]

async function openRouted(bench, viewport) {
  const page = await openPage(bench, { still: true })
  await page.setViewportSize(viewport)
  await page.route('**/discovery_list', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: { zephals: CLIENTS } }) }),
  )
  await page.route(`http://${READABLE}:10102/**`, (route) =>
    route.fulfill({
      contentType: 'application/json',
      headers: { 'Access-Control-Allow-Origin': '*' },
      body: JSON.stringify({ success: true, data: { client: { friendly_name: '读得到', serial: '' } } }),
    }),
  )
  await page.route(`http://${REFUSING}:10102/**`, (route) => route.abort('connectionrefused'))
  return page
}

// Waits until the dialog has come to rest where it opens.
async function dialogOpen(page, selector) {
  await page.locator(`${selector} .el-dialog__body`).waitFor()
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'))
}

async function closeDialog(page, selector) {
  await page.keyboard.press('Escape')
  await page.locator(selector).waitFor({ state: 'hidden' })
}

// Every view and dialog of the three pages, logged in where the view needs it. `look` is
// called on each with its name and, for a dialog, its selector.
async function tour(bench, viewport, look) {
  bench.mock.state.devices = DEVICES
  const page = await openRouted(bench, viewport)
  await look(page, 'guide')
  await page.locator('.how-network').click()
  await dialogOpen(page, '.network-dialog')
  await look(page, 'network dialog', '.network-dialog')
  await closeDialog(page, '.network-dialog')

  await page.locator('.login-button .login').click()
  await dialogOpen(page, '.login-dialog')
  await look(page, 'login dialog', '.login-dialog')
  await closeDialog(page, '.login-dialog')
  await login(page)

  await switchPage(page, '接入设备')
  await page.locator('.devices .el-table__body tr').first().waitFor()
  await look(page, 'device list')
  await page.locator('.devices .more-label').first().click()
  await page.locator('.remove-entry:visible').click()
  await dialogOpen(page, '.removal-dialog')
  await look(page, 'removal dialog', '.removal-dialog')
  await page.locator('.removal-dialog .cancel').click()
  await page.locator('.removal-dialog').waitFor({ state: 'hidden' })

  const link = page.locator('.link-dialog')
  await page.locator('.start-linking').click()
  await dialogOpen(page, '.link-dialog.step-1')
  await look(page, 'linking dialog, details', '.link-dialog')
  await link.locator('.name input').fill('样机二')
  await link.locator('.create').click()
  await dialogOpen(page, '.link-dialog.step-2')
  await link.locator('.clients tr', { hasText: REFUSING }).waitFor()
  await look(page, 'linking dialog, clients', '.link-dialog')
  await link.locator('.clients tr', { hasText: REFUSING }).click()
  await link.locator('.next').click()
  await dialogOpen(page, '.link-dialog.step-4')
  await look(page, 'linking dialog, failure', '.link-dialog')
  await closeDialog(page, '.link-dialog')

  await switchPage(page, '客户端设置')
  await page.locator('.mac-link').first().waitFor()
  await look(page, 'client list')
  await page.locator('.locate').click()
  await dialogOpen(page, '.locate-dialog')
  await look(page, 'locate dialog', '.locate-dialog')
  await closeDialog(page, '.locate-dialog')
  await page.locator('.mac-link', { hasText: '02-5A-7F-00-00-62' }).click()
  await page.locator('.client-form').waitFor()
  await look(page, 'client form')
  return page
}

// Tooltips the browser draws itself: title attributes, and <title> in an SVG.
const latinTitles = (page) =>
  page.evaluate(() => {
    const where = (el) => `${el.localName}.${[...(el.closest('[class]')?.classList ?? [])].join('.')}`
    const titles = [
      ...[...document.querySelectorAll('[title]')].map((el) => [where(el), el.getAttribute('title')]),
      ...[...document.querySelectorAll('svg title')].map((el) => [where(el.parentElement), el.textContent]),
    ]
    return titles.filter(([, text]) => /[A-Za-z]/.test(text)).map(([el, text]) => `${el}: "${text}"`)
  })

// The contrast of each element's text with the first opaque background behind it (WCAG).
const contrasts = (locator) =>
  locator.evaluateAll((els) => {
    const rgba = (css) => {
      const [r, g, b, a = 1] = css.match(/[\d.]+/g).map(Number)
      return { r, g, b, a }
    }
    const luminance = ({ r, g, b }) => {
      const linear = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b)
    }
    const backdrop = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor)
        if (c.a > 0) return c
      }
      return { r: 255, g: 255, b: 255, a: 1 }
    }
    return els.map((el) => {
      const bg = backdrop(el)
      const fg = rgba(getComputedStyle(el).color)
      const seen = Object.fromEntries(['r', 'g', 'b'].map((k) => [k, fg[k] * fg.a + bg[k] * (1 - fg.a)]))
      const [light, dark] = [luminance(seen), luminance(bg)].sort((x, y) => y - x)
      return { text: el.innerText.trim(), ratio: Math.round(((light + 0.05) / (dark + 0.05)) * 100) / 100 }
    })
  })

async function expectReadable(locator, what) {
  const found = await contrasts(locator)
  assert.ok(found.length > 0, `no ${what} found`)
  for (const { text, ratio } of found) assert.ok(ratio >= 4.5, `${what} "${text}": contrast ${ratio}:1`)
}

// The box of every element, and whether the element or the page must scroll to show it.
const boxes = (locator) =>
  locator.evaluateAll((els) =>
    els.map((el) => {
      const r = el.getBoundingClientRect()
      return { text: el.innerText.trim(), top: r.top, bottom: r.bottom, left: r.left, right: r.right }
    }),
  )

export default [
  {
    name: 'visual: no view or dialog shows a tooltip in Latin letters',
    async run({ bench }) {
      const page = await tour(bench, { width: 1540, height: 950 }, async (page, view) => {
        assert.deepEqual(await latinTitles(page), [], `titles on the ${view}`)
      })
      await closePage(page)
    },
  },
  {
    name: 'visual: grey texts read at 4.5:1 on the guide, the network dialog and the device list',
    async run({ bench }) {
      bench.mock.state.devices = Array.from({ length: 12 }, (_, i) => ({ ...DEVICES[0], uuid: `SN-${i}` }))
      const page = await openPage(bench, { still: true })
      await expectReadable(page.locator('.overview .step-subtitle'), 'guide subtitle')
      await page.locator('.how-network').click()
      await dialogOpen(page, '.network-dialog')
      await expectReadable(page.locator('.network-tips li'), 'network tip')
      await closeDialog(page, '.network-dialog')
      await login(page)
      await switchPage(page, '接入设备')
      await page.locator('.link-device .pager .number', { hasText: '2' }).waitFor()
      await expectReadable(page.locator('.devices th .cell'), 'device table heading')
      await expectReadable(page.locator('.link-device .pager .number:not(.is-active)'), 'pager number')
      await closePage(page)
    },
  },
  {
    name: 'visual: at 1366×768 every dialog keeps its heading and footer buttons in view',
    async run({ bench, artifacts }) {
      const page = await tour(bench, LAPTOP, async (page, view, dialog) => {
        if (!dialog) return
        await expectInView(page, view, dialog, LAPTOP)
        await screenshot(page, artifacts, `laptop-${view.replace(/[^\w]+/g, '-')}`)
        // Lower still, the longest dialog's body scrolls, and only the body.
        if (view === 'linking dialog, clients') {
          const low = { ...LAPTOP, height: 540 }
          await page.setViewportSize(low)
          await expectInView(page, view, dialog, low)
          const body = page.locator(`${dialog} .el-dialog__body`)
          assert.ok(await body.evaluate((e) => e.scrollHeight > e.clientHeight), 'the body scrolls')
          await screenshot(page, artifacts, 'laptop-low-linking-dialog-clients')
          await page.setViewportSize(LAPTOP)
        }
      })
      await closePage(page)
    },
  },
]

// The dialog's heading and its action buttons lie inside the window, which need not scroll.
async function expectInView(page, view, dialog, size) {
  const overlay = page.locator(`.el-overlay-dialog:has(${dialog})`)
  assert.equal(await overlay.evaluate((e) => e.scrollHeight > e.clientHeight), false, `the ${view} needs the window to scroll`)
  // The footer's buttons; a dialog without a footer (the login) has its action in the body.
  const footer = page.locator(`${dialog} .el-dialog__footer button:visible`)
  const actions = (await footer.count()) ? footer : page.locator(`${dialog} .el-dialog__body > * > button:visible`)
  const buttons = await boxes(actions)
  assert.ok(buttons.length > 0, `the ${view} has buttons to act on`)
  for (const b of [...(await boxes(page.locator(`${dialog} .el-dialog__header`))), ...buttons]) {
    assert.ok(
      b.top >= 0 && b.left >= 0 && b.bottom <= size.height && b.right <= size.width,
      `${view} at ${size.width}×${size.height}: "${b.text}" at ${JSON.stringify(b)} lies outside the window`,
    )
  }
}
