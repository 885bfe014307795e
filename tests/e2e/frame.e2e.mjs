import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { PAGE_URL } from './harness.mjs'
import { ACCENT, activeMenuLabel, closePage, getters, login, menuItem, openPage, screenshot, switchPage, waitUntil } from './helpers.mjs'

const PAGES = [
  ['接入设备', '.header-link-device', '.page.link-device'],
  ['客户端设置', '.header-settings', '.page.settings'],
  ['接入指引', '.header-overview', '.page.overview'],
]

const iconFill = (page, label) => menuItem(page, label).locator('g').getAttribute('fill')
const styleOf = (locator) =>
  locator.evaluate((el) => {
    const s = getComputedStyle(el)
    return { background: s.backgroundColor, color: s.color, width: el.getBoundingClientRect().width, height: el.getBoundingClientRect().height }
  })

// The frame as a page shows it: the sidebar's markup, and the column with the header and
// content emptied (the login control's state and the page come with the app), without Vue's
// scope attributes and comments, the picture's own style, or the whitespace between tags.
const frameOf = (page) =>
  page.evaluate(() => {
    const app = document.getElementById('app').cloneNode(true)
    app.querySelectorAll('style').forEach((el) => el.remove())
    app.querySelectorAll('.header, .content').forEach((el) => el.replaceChildren())
    const markup = (el) =>
      el.outerHTML
        .replace(/ data-v-[0-9a-f]+=""/g, '')
        .replace(/<!--[^]*?-->/g, '')
        .replace(/>\s+</g, '><')
    return { sidebar: markup(app.querySelector('.sidebar')), column: markup(app.querySelector('.column')) }
  })

export default [
  {
    name: 'frame: layout, title and version; opens on the guide',
    async run({ bench, artifacts }) {
      const page = await openPage(bench)
      assert.equal(await page.title(), 'Corvane云平台设备接入助手')
      assert.equal(await activeMenuLabel(page), '接入指引')
      const aside = await styleOf(page.locator('.sidebar'))
      assert.equal(aside.background, ACCENT)
      assert.ok(Math.abs(aside.width - 1540 * 0.18) < 1, `sidebar ${aside.width}px`)
      const header = await styleOf(page.locator('.header'))
      assert.equal(header.height, 80)
      assert.equal(header.background, 'rgb(255, 255, 255)')
      const content = await styleOf(page.locator('.content'))
      assert.equal(content.height, 950 - 80)
      assert.deepEqual(
        (await page.locator('.title').innerText()).split('\n'),
        ['Corvane云平台', '设备接入助手'],
      )
      assert.match(await page.locator('.version').innerText(), /^v\d/)
      assert.equal(await page.locator('.header-overview .login-button .login').count(), 1)
      await screenshot(page, artifacts, 'frame-logged-out')
      assert.deepEqual(page.errors, [])
    },
  },
  {
    name: 'frame: the page draws the same frame before its scripts run as the app does once mounted',
    async run({ bench, artifacts }) {
      const context = await bench.browser.newContext({ viewport: { width: 1540, height: 950 } })
      const before = await context.newPage()
      await before.route(/\.js$/, (route) => route.abort())
      await before.goto(PAGE_URL)
      const picture = await frameOf(before)
      const mounted = await openPage(bench)
      await mounted.mouse.move(1500, 900)
      assert.deepEqual(await frameOf(mounted), picture)

      // Drawn alike, too: the sidebar pixel for pixel, the header row and content at the same place.
      const sidebar = async (page) => page.locator('.sidebar').screenshot({ animations: 'disabled' })
      const [drawn, shown] = [await sidebar(before), await sidebar(mounted)]
      if (!drawn.equals(shown)) {
        writeFileSync(`${artifacts}/frame-before-scripts.png`, drawn)
        writeFileSync(`${artifacts}/frame-mounted.png`, shown)
      }
      assert.ok(drawn.equals(shown), 'the sidebar looks different before the scripts run (see frame-*.png)')
      for (const part of ['.header', '.content']) {
        assert.deepEqual(await styleOf(before.locator(part)), await styleOf(mounted.locator(part)), part)
      }
      await closePage(before)
      await closePage(mounted)
    },
  },
  {
    name: 'frame: menu switching shows each page pair and moves highlight and icon colours',
    async run({ bench }) {
      const page = await openPage(bench, { still: true })
      for (const [label, header, content] of PAGES) {
        await switchPage(page, label)
        assert.equal(await activeMenuLabel(page), label)
        assert.equal(await page.locator(header).count(), 1)
        assert.equal(await page.locator(content).count(), 1)
        assert.equal(await page.locator('.page').count(), 1, 'the page left is destroyed')
        assert.equal(await page.locator('.header .login-button').count(), 1)
        const active = await styleOf(menuItem(page, label))
        assert.deepEqual([active.background, active.color], ['rgb(255, 255, 255)', ACCENT])
        for (const [other] of PAGES) {
          assert.equal(await iconFill(page, other), other === label ? '#488eff' : '#fff', `${other} icon on ${label}`)
        }
      }
      // Hover: white background, accent text and icon; leaving restores it.
      await menuItem(page, '客户端设置').hover()
      const hovered = await styleOf(menuItem(page, '客户端设置'))
      assert.deepEqual([hovered.background, hovered.color], ['rgb(255, 255, 255)', ACCENT])
      assert.equal(await iconFill(page, '客户端设置'), '#488eff')
      await page.locator('.header').hover()
      assert.equal(await iconFill(page, '客户端设置'), '#fff')
      const idle = await styleOf(menuItem(page, '客户端设置'))
      assert.equal(idle.color, 'rgb(255, 255, 255)')
    },
  },
  {
    name: 'guide: Tab reaches the download link and the three actions, and Enter works each',
    async run({ bench, artifacts }) {
      const page = await openPage(bench)
      const reached = []
      for (let i = 0; i < 40 && reached.length < 4; i++) {
        await page.keyboard.press('Tab')
        const text = await page.evaluate(() => document.activeElement.closest('.overview') && document.activeElement.innerText.trim())
        if (text) reached.push(text)
      }
      assert.deepEqual(reached, ['去下载', '如何配置？', '去创建', '去接入'])
      await screenshot(page, artifacts, 'guide-keyboard-focus')

      // The download opens in a window of its own; the guide stays.
      const download = page.locator('.overview .download')
      await download.focus()
      const [popup] = await Promise.all([page.context().waitForEvent('page'), page.keyboard.press('Enter')])
      await popup.waitForURL(/download-zephal#zephal-for-windows$/, { waitUntil: 'commit' })
      await popup.close()
      assert.equal(await activeMenuLabel(page), '接入指引')

      await page.locator('.how-network').focus()
      await page.keyboard.press('Enter')
      await page.locator('.network-dialog .understood').waitFor()
      await page.keyboard.press('Escape')
      await page.locator('.network-dialog').waitFor({ state: 'hidden' })

      await page.locator('.go-create').focus()
      await page.keyboard.press('Enter')
      await page.locator('.link-dialog .name input').waitFor()
      assert.equal(await activeMenuLabel(page), '接入设备')
      await page.keyboard.press('Escape')
      await page.locator('.link-dialog').waitFor({ state: 'hidden' })

      await switchPage(page, '接入指引')
      await page.locator('.go-link').focus()
      await page.keyboard.press('Enter')
      await page.locator('.link-device .devices').waitFor()
      assert.equal(await activeMenuLabel(page), '接入设备')
      assert.equal((await getters(page)).page_show_create, false)
      await closePage(page)
    },
  },
  {
    name: 'frame: the search glyph is a button "搜索" after the field in Tab order; Enter and Space search',
    async run({ bench }) {
      const page = await openPage(bench)
      await login(page)
      await switchPage(page, '接入设备')
      const searches = () =>
        bench.mock.state.requests
          .filter((r) => r.path === '/app/corvane/v1/dbexec')
          .map((r) => JSON.parse(r.query.params)[0].$or?.[0]['baseInfo.name'].$regex)
          .filter(Boolean)
      const field = page.locator('.link-device .search input')
      for (const [key, text] of [['Enter', 'ab'], ['Space', 'cd']]) {
        await field.fill(text)
        await field.focus()
        await page.keyboard.press('Tab')
        assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), '搜索')
        await page.keyboard.press(key)
        await waitUntil(() => searches().at(-1) === text, `a search for "${text}" by ${key}`)
      }
      assert.deepEqual(searches(), ['ab', 'cd'])
      await closePage(page)
    },
  },
]
