import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { activeMenuLabel, closePage, expectToast, getters, login, menuItem, openPage, screenshot, switchPage, waitUntil } from './helpers.mjs'

// The settings suite's clients (started by run.mjs without announcing, so discovery tests
// see only theirs): 127.0.0.7 WinCE and 127.0.0.8 Linux, each keeping its records in a
// store file; 127.0.0.9 whose saves fail on both ends; 127.0.0.21 answering after 3 s,
// 127.0.0.22 not within the page's 10 s, 127.0.0.23 with HTTP 500, and 127.0.0.24 whose
// WinCE port answers after 8 s (within the bridge's bound). Nothing listens on 127.0.0.29.
const SLOW = '127.0.0.21'
const HANGING = '127.0.0.22'
const BROKEN = '127.0.0.23'
const SLOW_CE = '127.0.0.24'
const CLOSED = '127.0.0.29'
export const SETTINGS_SIMS = (stores) => [
  ['--bind', '127.0.0.7', '--platform', 'wince', '--no-announce', '--store', stores.wince],
  ['--bind', '127.0.0.8', '--platform', 'linux', '--no-announce', '--store', stores.desktop],
  ['--bind', '127.0.0.9', '--platform', 'windows', '--no-announce', '--http-fail', '保存失败：磁盘只读', '--ce-fail-set'],
  ['--bind', SLOW, '--platform', 'linux', '--no-announce', '--http-delay-ms', '3000'],
  ['--bind', HANGING, '--platform', 'windows', '--no-announce', '--http-delay-ms', '600000'],
  ['--bind', BROKEN, '--platform', 'windows', '--no-announce', '--http-status', '500'],
  ['--bind', SLOW_CE, '--platform', 'wince', '--no-announce', '--ce-delay-ms', '8000'],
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

// A discovered client on one of the simulators' addresses, its MAC made of the address.
function client(address, platform, name) {
  const hex = address.split('.').map((n) => Number(n).toString(16).padStart(2, '0'))
  return { mac: `025a${hex.join('')}`, address, friendly_name: name, platform, version: '3.0.1', started_on: '2023-01-05T10:00:00+08:00' }
}
const CALL_CLIENTS = [
  client(SLOW, 'linux', '慢-21'),
  client('127.0.0.8', 'linux', '产线-Linux'),
  client(HANGING, 'windows', '挂起-22'),
  client(BROKEN, 'windows', '出错-23'),
  client(CLOSED, 'windows', '关机-29'),
]

const rows = (page) => page.locator('.clients .el-table__body tr')
const rowOf = (page, address) => rows(page).filter({ hasText: address })
const macLink = (page, address) => rowOf(page, address).locator('.mac-link')
const cellTexts = (page) => rows(page).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())))
const chooseMac = (page, mac) => page.locator('.mac-link', { hasText: mac }).click()
const storeFile = (file) => JSON.parse(readFileSync(file, 'utf8'))
const style = (locator, prop) => locator.evaluate((el, p) => getComputedStyle(el)[p], prop)
const tab = (page, label) => page.locator('.el-tabs__item', { hasText: label })
const isFocused = (locator) => locator.evaluate((el) => el === document.activeElement || el.contains(document.activeElement))

// Moves the focus forward with Tab until it reaches `locator`.
async function tabTo(page, locator, most = 20) {
  for (let i = 0; i < most; i += 1) {
    await page.keyboard.press('Tab')
    if (await isFocused(locator)) return
  }
  throw new Error(`Tab did not reach ${locator}`)
}

// The configuration reads the page sends, and those that ended without an answer.
function watchReads(page) {
  const reads = { sent: [], failed: [] }
  page.on('request', (r) => r.url().includes('/get_config') && reads.sent.push(r.url()))
  page.on('requestfailed', (r) => r.url().includes('/get_config') && reads.failed.push(r.url()))
  return reads
}

const lastToast = (page) => page.evaluate(() => window.__toasts.at(-1))
const confirmBox = (page) => page.locator('.unsaved-confirm')

export default [
  {
    name: 'settings: list, search, and a WinCE client read and saved through the bridge',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      await rows(page).nth(3).waitFor()
      assert.deepEqual((await cellTexts(page))[0].slice(0, 6), ['02-5A-7F-00-00-07', '127.0.0.7', 'CE-7', 'WinCE', '2.1.0', localTime(CLIENTS[0].started_on)])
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
      await page.locator('.clients .empty-text', { hasText: '没有与“macos”匹配的客户端' }).waitFor()
      await screenshot(page, artifacts, 'settings-empty-no-match')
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
    name: 'settings: a failing save says why and keeps the edits (bridge and 10102)',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      await chooseMac(page, '02-5A-7F-00-00-09')
      const name = page.locator('.desktop-form .friendly-name input')
      await name.fill('kept')
      await page.locator('.el-tab-pane:visible .save').click()
      await expectToast(page, 'error', '配置下发失败', '保存失败：磁盘只读')
      await screenshot(page, artifacts, 'settings-save-refused')
      assert.equal(await name.inputValue(), 'kept')
      assert.equal((await getters(page)).page_settings_selected_device, '02-5A-7F-00-00-09')

      // The same client's WinCE port refuses too, located by address.
      // Unsaved edits: leaving asks first.
      await page.locator('.header-settings .back').click()
      await confirmBox(page).getByRole('button', { name: '放弃修改' }).click()
      await page.locator('.locate').click()
      await page.locator('.locate-dialog .wince').click()
      await page.locator('.locate-dialog .address input').fill('127.0.0.9')
      await page.locator('.locate-dialog .confirm').click()
      await page.locator('.wince-form').waitFor()
      await page.locator('.wince-form .uuid input').fill('SN-kept')
      await page.locator('.el-tab-pane:visible .save').click()
      await expectToast(page, 'error', '配置下发失败', '配置失败')
      assert.equal(await page.locator('.wince-form .uuid input').inputValue(), 'SN-kept')
      await closePage(page)
    },
  },
  {
    name: 'settings: the locate dialog: empty address, closing clears it, WinCE box kept, "windows" when unticked',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      const dialog = page.locator('.locate-dialog')
      const address = dialog.locator('.address input')
      await page.locator('.locate').click()
      await dialog.waitFor()
      // Opened with the address field focused.
      await page.waitForFunction(() => document.activeElement?.matches('.locate-dialog .address input'))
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

      // A Linux client located without the box is recorded as "windows", over 10102.
      await dialog.locator('.wince').click()
      await address.fill('127.0.0.8')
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
    name: 'settings: locating: Enter confirms, a failure keeps the dialog and the address and says why, closing drops a pending read',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      const reads = watchReads(page)
      const dialog = page.locator('.locate-dialog')
      const address = dialog.locator('.address input')
      await page.locator('.locate').click()
      await dialog.locator('.wince').click()

      // Nobody there (through the bridge, the box being ticked): the local service's reason.
      await address.fill(CLOSED)
      await address.press('Enter')
      await page.waitForFunction(() => window.__toasts.some((t) => t.text === '获取设备配置失败'))
      assert.match((await lastToast(page)).reason, /^连接主机失败：/)
      await screenshot(page, artifacts, 'settings-locate-failed')
      assert.ok(await dialog.isVisible())
      assert.equal(await address.inputValue(), CLOSED)

      // A slow WinCE client: 确定 spins and cannot be pressed again, the body is busy;
      // closing aborts the read, and nothing opens.
      await address.fill(SLOW_CE)
      await address.press('Enter')
      await dialog.locator('.confirm.is-loading').waitFor()
      assert.equal(await dialog.locator('.locate-body').getAttribute('aria-busy'), 'true')
      assert.equal(await dialog.locator('.confirm').isDisabled(), true)
      await address.press('Enter')
      await screenshot(page, artifacts, 'settings-locate-pending')
      const toastsBefore = await page.evaluate(() => window.__toasts.length)
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'hidden' })
      const slowRead = `/get_config?address=${SLOW_CE}`
      await waitUntil(() => reads.failed.some((u) => u.endsWith(slowRead)), 'the pending read to be aborted')
      assert.equal(reads.sent.filter((u) => u.endsWith(slowRead)).length, 1)
      assert.equal(await page.locator('.wince-form').count(), 0)
      assert.equal((await getters(page)).page_settings_selected_device, '')
      assert.equal(await page.evaluate(() => window.__toasts.length), toastsBefore)
      await closePage(page)
    },
  },
  {
    name: 'settings: an empty list says no client was heard, logged in or not, and shows how to set up the network',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench, [])
      const empty = page.locator('.clients .empty')
      await empty.waitFor()
      for (const loggedIn of [false, true]) {
        if (loggedIn) await login(page)
        assert.equal(await empty.locator('.empty-text').innerText(), '未发现客户端')
        assert.match(await empty.locator('.empty-hint').innerText(), /^请确认客户端已启动并与本机处于同一局域网\s*如何配置网络？$/)
        assert.equal(await page.locator('.go-login').count(), 0)
      }
      await screenshot(page, artifacts, 'settings-empty-no-clients')
      await empty.locator('.network-help').click()
      await page.locator('.network-dialog').waitFor()
      await screenshot(page, artifacts, 'settings-empty-network-dialog')
      await page.locator('.network-dialog .understood').click()
      await page.locator('.network-dialog').waitFor({ state: 'hidden' })
      await closePage(page)
    },
  },
  {
    name: 'settings: a pending read spins on its row, is sent once, and a newer choice wins (keyboard)',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench, CALL_CLIENTS)
      const reads = watchReads(page)
      await rows(page).nth(4).waitFor()
      // Tab from the search field to the MAC of a client that does not answer; Enter opens it.
      await page.locator('.search input').click()
      await tabTo(page, macLink(page, HANGING))
      await page.keyboard.press('Enter')
      await rowOf(page, HANGING).locator('.reading').waitFor()
      assert.equal(await page.locator('.clients').getAttribute('aria-busy'), 'true')
      await page.keyboard.press('Enter')
      await macLink(page, HANGING).click()
      await screenshot(page, artifacts, 'settings-read-pending')
      assert.deepEqual(reads.sent, [`http://${HANGING}:10102/get_config`])

      // Another client meanwhile: its form opens and the pending read is aborted, so that
      // no answer of it can ever replace the form.
      await macLink(page, '127.0.0.8').click()
      await page.locator('.desktop-form').waitFor()
      await page.locator('.desktop-form .friendly-name input').fill('edited')
      await waitUntil(() => reads.failed.includes(`http://${HANGING}:10102/get_config`), 'the older read to be aborted')
      assert.equal(await page.locator('.header-settings .device').innerText(), '02-5A-7F-00-00-08')
      assert.equal(await page.locator('.desktop-form .friendly-name input').inputValue(), 'edited')
      await closePage(page)
    },
  },
  {
    name: 'settings: a read that fails says why: no answer within 10 s, HTTP 500, nobody listening',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench, CALL_CLIENTS)
      await macLink(page, HANGING).click()
      const spinner = rowOf(page, HANGING).locator('.reading')
      await spinner.waitFor()
      await spinner.waitFor({ state: 'detached', timeout: 12000 })
      await expectToast(page, 'error', '获取设备配置失败', '客户端无响应（10 秒）')
      await screenshot(page, artifacts, 'settings-read-timeout')
      for (const [address, reason] of [
        [BROKEN, '客户端返回 HTTP 500'],
        [CLOSED, `无法连接客户端 ${CLOSED}:10102`],
      ]) {
        await macLink(page, address).click()
        await expectToast(page, 'error', '获取设备配置失败', reason)
      }
      assert.ok(await page.locator('.clients').isVisible())
      assert.equal(await page.locator('.clients').getAttribute('aria-busy'), 'false')
      await closePage(page)
    },
  },
  {
    name: 'settings: a slow save spins and is sent once',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench, CALL_CLIENTS)
      const saves = []
      page.on('request', (r) => r.url().includes('/update_config') && saves.push(r.url()))
      await macLink(page, SLOW).click()
      await page.locator('.desktop-form').waitFor({ timeout: 6000 })
      const save = page.locator('.el-tab-pane:visible .save')
      await save.click()
      await page.locator('.el-tab-pane:visible .save.is-loading').waitFor()
      assert.equal(await save.isDisabled(), true)
      // A second press while it spins (not waiting for the button: the save may be done).
      await page.evaluate(() => document.querySelector('.el-tab-pane:not([style*="display: none"]) .save')?.click())
      await screenshot(page, artifacts, 'settings-save-pending')
      await expectToast(page, 'success', '配置下发成功')
      await page.locator('.clients').waitFor()
      assert.deepEqual(saves, [`http://${SLOW}:10102/update_config`])
      await closePage(page)
    },
  },
  {
    name: 'settings: unsaved edits ask before the header link and the menu leave them',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench, CALL_CLIENTS)
      const name = page.locator('.desktop-form .friendly-name input')
      const box = confirmBox(page)
      const answer = async (button) => {
        await box.getByRole('button', { name: button }).click()
        await box.waitFor({ state: 'hidden' })
      }
      await macLink(page, '127.0.0.8').click()
      await name.waitFor()
      const original = await name.inputValue()

      // Edited and put back: nothing to ask.
      await name.fill('changed')
      await name.fill(original)
      await page.locator('.header-settings .back').click()
      await page.locator('.clients').waitFor()
      assert.equal(await box.count(), 0)

      // The header link from the keyboard: in the Tab order, pressed with Enter.
      await macLink(page, '127.0.0.8').click()
      await name.fill('changed')
      const back = page.locator('.header-settings .back')
      assert.equal(await back.evaluate((el) => el.tabIndex), 0)
      await back.focus()
      await page.keyboard.press('Enter')
      await box.waitFor()
      assert.equal(await box.locator('.el-message-box__message').innerText(), '有未保存的修改，确定放弃吗？')
      assert.deepEqual(await box.locator('.el-message-box__btns button').allInnerTexts(), ['取消', '放弃修改'])
      await screenshot(page, artifacts, 'settings-unsaved-confirm')
      await answer('取消')
      assert.equal(await name.inputValue(), 'changed')

      // The menu: it stays on this page until the user agrees.
      await menuItem(page, '接入指引').click()
      await box.waitFor()
      assert.equal(await activeMenuLabel(page), '客户端设置')
      await answer('取消')
      assert.equal(await activeMenuLabel(page), '客户端设置')
      assert.equal(await name.inputValue(), 'changed')
      await menuItem(page, '接入指引').click()
      await answer('放弃修改')
      await page.locator('.page.overview').waitFor()
      assert.equal(await activeMenuLabel(page), '接入指引')
      assert.equal((await getters(page)).page_settings_selected_device, '')
      await closePage(page)
    },
  },
  {
    name: 'settings: the list fits 1540×950 with its pager; addresses stay whole; the locate dialog fits 1366×768',
    async run({ bench, artifacts }) {
      const long = { ...client('127.0.0.8', 'linux', '长地址'), address: '2001:0db8:85a3:0000:0000:8a2e:0370:7334' }
      const page = await openSettings(bench, [...CALL_CLIENTS, long, client('127.0.0.7', 'wince', 'CE-7')])
      await rows(page).nth(4).waitFor()
      const pager = await page.locator('.settings .pager').boundingBox()
      assert.ok(pager.y + pager.height <= 950, `pager ends at ${pager.y + pager.height}`)
      assert.equal(await page.locator('.settings').evaluate((el) => el.scrollHeight <= el.clientHeight), true)
      assert.equal(Math.round((await page.locator('.clients').boundingBox()).height), 620)

      // MAC and address: one line, cut with an ellipsis, the whole text on hover.
      await page.locator('.pager .number', { hasText: '2' }).click()
      const cell = rowOf(page, long.address).locator('td').nth(1).locator('.cell')
      assert.deepEqual(
        await cell.evaluate((el) => [getComputedStyle(el).whiteSpace, getComputedStyle(el).textOverflow, el.scrollWidth > el.clientWidth]),
        ['nowrap', 'ellipsis', true],
      )
      const macCell = rowOf(page, long.address).locator('td').first().locator('.cell')
      assert.equal(await macCell.evaluate((el) => getComputedStyle(el).whiteSpace), 'nowrap')
      await cell.hover()
      await page.locator('.el-popper:visible', { hasText: long.address }).waitFor()
      await screenshot(page, artifacts, 'settings-long-address')

      await page.setViewportSize({ width: 1366, height: 768 })
      await page.locator('.locate').click()
      const dialog = page.locator('.locate-dialog')
      await dialog.waitFor()
      await screenshot(page, artifacts, 'settings-locate-laptop')
      for (const button of ['.cancel', '.confirm']) {
        const b = await dialog.locator(button).boundingBox()
        assert.ok(b.y >= 0 && b.y + b.height <= 768, `${button} at ${b.y}..${b.y + b.height}`)
      }
      await closePage(page)
    },
  },
]
