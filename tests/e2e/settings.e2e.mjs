import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { closePage, expectToast, getters, login, loginDialog, openPage, screenshot, switchPage } from './helpers.mjs'

// The settings suite's clients (started by run.mjs without announcing, so discovery tests
// see only theirs): 127.0.0.7 WinCE and 127.0.0.8 Linux, each keeping its records in a
// store file, and 127.0.0.9 whose saves fail on both ends.
export const SETTINGS_SIMS = (stores) => [
  ['--bind', '127.0.0.7', '--platform', 'wince', '--no-announce', '--store', stores.wince],
  ['--bind', '127.0.0.8', '--platform', 'linux', '--no-announce', '--store', stores.desktop],
  ['--bind', '127.0.0.9', '--platform', 'windows', '--no-announce', '--http-fail', '--ce-fail-set'],
]

const CLIENTS = [
  { mac: '025a7f000007', address: '127.0.0.7', friendly_name: 'CE-7', platform: 'wince', version: '2.1.0', started_on: '2023-01-02T08:00:00+08:00' },
  { mac: '025a7f000008', address: '127.0.0.8', friendly_name: '产线-Linux', platform: 'linux', version: '3.0.1', started_on: '2023-01-03T09:30:05+08:00' },
  { address: '127.0.0.10', friendly_name: 'no-mac', platform: 'darwin', version: '3.0.0', started_on: '2023-01-04T10:00:00+08:00' },
  { mac: '025a7f000009', address: '127.0.0.9', friendly_name: 'Fail-9', platform: 'windows', version: '3.0.1', started_on: '2023-01-05T10:00:00+08:00' },
]

// The settings page over a discovery list of our choosing.
async function openSettings(bench, clients = CLIENTS) {
  const page = await openPage(bench, { still: true })
  await page.route('**/discovery_list', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: { zephals: clients } }) }),
  )
  await switchPage(page, '客户端设置')
  return page
}

// The browser shows local time, as this process sees it (same environment).
function localTime(text) {
  const d = new Date(text)
  const two = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

const rows = (page) => page.locator('.clients .el-table__body tr')
const cellTexts = (page) => rows(page).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())))
const chooseMac = (page, mac) => page.locator('.mac-link', { hasText: mac }).click()
const storeFile = (file) => JSON.parse(readFileSync(file, 'utf8'))
const style = (locator, prop) => locator.evaluate((el, p) => getComputedStyle(el)[p], prop)
const tab = (page, label) => page.locator('.el-tabs__item', { hasText: label })

export default [
  {
    name: 'settings: list, search, and a WinCE client read and saved through the bridge',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      await rows(page).nth(3).waitFor()
      assert.deepEqual((await cellTexts(page))[0], ['02-5A-7F-00-00-07', '127.0.0.7', 'CE-7', 'WinCE', '2.1.0', localTime(CLIENTS[0].started_on)])
      assert.deepEqual((await cellTexts(page)).map((r) => [r[0], r[3]]).slice(1), [
        ['02-5A-7F-00-00-08', 'Linux'],
        ['未知', 'macOS'],
        ['02-5A-7F-00-00-09', 'Windows'],
      ])
      assert.equal(await page.locator('.header-settings .crumbs').innerText(), '客户端列表')
      assert.equal(await style(page.locator('.clients th').first(), 'backgroundColor'), 'rgb(245, 245, 247)')
      await screenshot(page, artifacts, 'settings-list')

      // Typing alone does not filter; Enter does; emptying the field shows all at once.
      const search = page.locator('.search input')
      const iconFill = () => page.locator('.search-icon g').getAttribute('fill')
      assert.equal(await iconFill(), '#ccc')
      await search.fill('darwin')
      assert.equal(await iconFill(), '#488eff')
      assert.equal(await rows(page).count(), 4)
      await search.press('Enter')
      await page.waitForFunction(() => document.querySelectorAll('.clients .el-table__body tr').length === 1)
      await search.fill('macos')
      await page.locator('.search-icon').click()
      await page.locator('.clients .el-table__empty-text').waitFor()
      await search.fill('')
      await rows(page).nth(3).waitFor()

      await chooseMac(page, '02-5A-7F-00-00-07')
      await page.locator('.wince-form').waitFor()
      assert.equal(await page.locator('.header-settings .device').innerText(), '02-5A-7F-00-00-07')
      assert.deepEqual(
        [(await getters(page)).page_settings_selected_device, (await getters(page)).page_settings_selected_device_platform],
        ['02-5A-7F-00-00-07', 'wince'],
      )
      assert.equal(await page.locator('.wince-form .server-port input').inputValue(), '9883')
      assert.equal(await page.locator('.wince-form .token input').getAttribute('type'), 'password')
      await screenshot(page, artifacts, 'settings-wince-basic')
      await page.locator('.wince-form .server-address input').fill('mq.example.test')

      await tab(page, '高级设置').click()
      // The simulator's record: #0 DHCP, #1 static with a gateway, both ticked: the warning.
      await page.locator('.gateway-warning').waitFor()
      assert.equal(await style(page.locator('.gateway-warning'), 'color'), 'rgb(255, 147, 20)')
      await screenshot(page, artifacts, 'settings-wince-advanced')
      await page.locator('.type0').click()
      await page.locator('.el-select-dropdown__item:visible', { hasText: '静态IP地址' }).click()
      await page.locator('.gateway-warning').waitFor({ state: 'detached' })
      await page.locator('.ip_address0 input').fill('10.1.2.3')
      await page.locator('.gateway0 input').fill('10.1.2.1')
      await page.locator('.gateway-warning').waitFor()
      // Unticked: the fields are disabled, their values still go back.
      await page.locator('.managed0').click()
      assert.equal(await page.locator('.gateway0 input').isDisabled(), true)
      assert.equal(await page.locator('.type0 input').isDisabled(), true)
      await page.locator('.gateway-warning').waitFor()
      await page.locator('.el-tab-pane:visible .save').click()
      await expectToast(page, 'success', '配置下发成功')
      await page.locator('.clients').waitFor()
      assert.equal(await page.locator('.header-settings .crumbs').innerText(), '客户端列表')

      const stored = storeFile(bench.stores.wince).wince
      assert.equal(stored.address, 'mq.example.test')
      assert.equal(stored.managed_nic0, 0)
      assert.equal(stored.nic0_network_type, 'static')
      assert.equal(stored.nic0_gateway, '10.1.2.1')
      assert.equal(stored.loglevel, 2)
      assert.equal(stored.watchdog_seconds, 30)
      assert.equal(stored.port, '9883')

      // A new choice starts from the freshly read record, on the first tab.
      await chooseMac(page, '02-5A-7F-00-00-07')
      await page.locator('.wince-form .server-address input').waitFor()
      assert.equal(await page.locator('.wince-form .server-address input').inputValue(), 'mq.example.test')
      assert.deepEqual(page.errors, [])
      await closePage(page)
    },
  },
  {
    name: 'settings: a desktop client read and saved over 10102; leaving the page returns to the list',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      const direct = []
      page.on('request', (r) => {
        if (r.url().includes(':10102/')) direct.push(`${r.method()} ${r.url()}`)
      })
      await chooseMac(page, '02-5A-7F-00-00-08')
      await page.locator('.desktop-form').waitFor()
      assert.equal(await page.locator('.desktop-form .friendly-name input').inputValue(), 'zephal-sim')
      await screenshot(page, artifacts, 'settings-desktop-basic')
      await page.locator('.desktop-form .friendly-name input').fill('产线-2')
      await tab(page, '高级设置').click()
      assert.equal(await page.locator('.desktop-form .vnc-port input').inputValue(), '5900')
      await page.locator('.message_queue-use_ssl').click()
      await screenshot(page, artifacts, 'settings-desktop-advanced')
      await page.locator('.el-tab-pane:visible .save').click()
      await expectToast(page, 'success', '配置下发成功')
      await page.locator('.clients').waitFor()
      assert.deepEqual(direct, ['GET http://127.0.0.8:10102/get_config', 'POST http://127.0.0.8:10102/update_config'])

      const stored = storeFile(bench.stores.desktop).desktop
      assert.equal(stored.client.friendly_name, '产线-2')
      assert.equal(stored.message_queue.use_ssl, true)
      assert.equal(stored.vnc.port, 5900) // untouched: still a number

      // Leaving with a client selected: the page opens on the list next time.
      await chooseMac(page, '02-5A-7F-00-00-08')
      await page.locator('.desktop-form').waitFor()
      await switchPage(page, '接入指引')
      assert.equal((await getters(page)).page_settings_selected_device, '')
      await switchPage(page, '客户端设置')
      await page.locator('.clients').waitFor()
      await closePage(page)
    },
  },
  {
    name: 'settings: a failing save keeps the edits (bridge and 10102)',
    async run({ bench }) {
      const page = await openSettings(bench)
      await chooseMac(page, '02-5A-7F-00-00-09')
      const name = page.locator('.desktop-form .friendly-name input')
      await name.fill('kept')
      await page.locator('.el-tab-pane:visible .save').click()
      await expectToast(page, 'error', '配置下发失败')
      assert.equal(await name.inputValue(), 'kept')
      assert.equal((await getters(page)).page_settings_selected_device, '02-5A-7F-00-00-09')

      // The same client's WinCE port refuses too, located by address.
      await page.locator('.header-settings .back').click()
      await page.locator('.locate').click()
      await page.locator('.locate-dialog .wince').click()
      await page.locator('.locate-dialog .address input').fill('127.0.0.9')
      await page.locator('.locate-dialog .confirm').click()
      await page.locator('.wince-form').waitFor()
      await page.locator('.wince-form .uuid input').fill('SN-kept')
      await page.locator('.el-tab-pane:visible .save').click()
      await expectToast(page, 'error', '配置下发失败')
      assert.equal(await page.locator('.wince-form .uuid input').inputValue(), 'SN-kept')
      await closePage(page)
    },
  },
  {
    name: 'settings: the locate dialog: empty address, closing clears it, WinCE box kept, "windows" when unticked',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      const dialog = page.locator('.locate-dialog')
      await page.locator('.locate').click()
      await dialog.waitFor()
      await screenshot(page, artifacts, 'settings-locate-dialog')
      const requests = []
      page.on('request', (r) => requests.push(r.url()))
      await dialog.locator('.confirm').click()
      await expectToast(page, 'error', '请输入目标Zephal设备的IP地址')
      assert.ok(await dialog.isVisible())
      assert.deepEqual(requests.filter((u) => u.includes('get_config')), [])

      // Escape, the close control and 取消 all clear the address; the box stays ticked.
      await dialog.locator('.wince').click()
      for (const close of [
        () => page.keyboard.press('Escape'),
        () => dialog.locator('.el-dialog__headerbtn').click(),
        () => dialog.locator('.cancel').click(),
      ]) {
        await dialog.locator('.address input').fill('127.0.0.1')
        await close()
        await dialog.waitFor({ state: 'hidden' })
        await page.locator('.locate').click()
        await dialog.waitFor()
        assert.equal(await dialog.locator('.address input').inputValue(), '')
        assert.equal(await dialog.locator('.wince input').isChecked(), true)
      }

      // Nobody there: the read fails, the dialog closes, the list stays.
      await dialog.locator('.address input').fill('127.0.0.99')
      await dialog.locator('.confirm').click()
      await expectToast(page, 'error', '获取设备配置失败')
      await dialog.waitFor({ state: 'hidden' })
      assert.ok(await page.locator('.clients').isVisible())

      // A Linux client located without the box is recorded as "windows", over 10102.
      await page.locator('.locate').click()
      await dialog.locator('.wince').click()
      await dialog.locator('.address input').fill('127.0.0.8')
      await dialog.locator('.confirm').click()
      await page.locator('.desktop-form').waitFor()
      await dialog.waitFor({ state: 'hidden' })
      const g = await getters(page)
      assert.deepEqual([g.page_settings_selected_device, g.page_settings_selected_device_platform], ['127.0.0.8', 'windows'])
      assert.equal(await page.locator('.header-settings .device').innerText(), '127.0.0.8')
      assert.ok(requests.includes('http://127.0.0.8:10102/get_config'))
      await closePage(page)
    },
  },
  {
    name: 'settings: the empty list invites to log in, and says "未有设备记录" once logged in',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench, [])
      await page.locator('.empty.logged-out').waitFor()
      assert.equal(await page.locator('.empty.logged-out .empty-text').innerText(), '未登录Corvane')
      await screenshot(page, artifacts, 'settings-empty-logged-out')
      await page.locator('.go-login').click()
      await loginDialog(page).waitFor()
      assert.equal((await getters(page)).page_show_login, true)
      await page.keyboard.press('Escape')
      await loginDialog(page).waitFor({ state: 'hidden' })
      await login(page)
      await page.locator('.empty.no-device').waitFor()
      assert.equal(await page.locator('.empty.no-device .empty-text').innerText(), '未有设备记录')
      await screenshot(page, artifacts, 'settings-empty-logged-in')
      await closePage(page)
    },
  },
]
