import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import {
  activeMenuLabel,
  closePage,
  expectToast,
  getters,
  login,
  openPage,
  screenshot,
  switchPage,
  waitUntil,
} from './helpers.mjs'

// The linking suite's clients, not announcing (the page gets them from a routed discovery
// list): a desktop and a WinCE client keeping their records in store files, a Windows
// client whose configuration writes fail, and one that never answers.
export const LINK_SIMS = (stores) => [
  ['--bind', '127.0.0.11', '--platform', 'windows', '--no-announce', '--store', stores.linkDesktop],
  ['--bind', '127.0.0.12', '--platform', 'wince', '--no-announce', '--store', stores.linkWince],
  ['--bind', '127.0.0.13', '--platform', 'windows', '--no-announce', '--http-fail'],
  ['--bind', '127.0.0.15', '--platform', 'linux', '--no-announce', '--http-delay-ms', '3600000'],
]

const CLIENTS = [
  { mac: '025a7f00000b', address: '127.0.0.11', friendly_name: 'Desk-11', platform: 'windows' },
  { mac: '025a7f00000c', address: '127.0.0.12', friendly_name: 'CE-12', platform: 'wince' },
  { mac: '025a7f00000d', address: '127.0.0.13', friendly_name: 'Fail-13', platform: 'windows' },
  { address: '127.0.0.14', friendly_name: 'Mac', platform: 'darwin' },
  { mac: '025a7f00000f', address: '127.0.0.15', friendly_name: 'Hang-15', platform: 'linux' },
]

const MQ_HOST = 'mq.e2e.example'
const TOKEN = 'team-token-demo'

async function openRouted(bench, viewport) {
  const page = await openPage(bench, { still: true })
  if (viewport) await page.setViewportSize(viewport)
  await page.route('**/discovery_list', (route) =>
    route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: { zephals: CLIENTS } }) }),
  )
  return page
}

async function openDevices(bench, { logIn = true, viewport } = {}) {
  const page = await openRouted(bench, viewport)
  if (logIn) await login(page)
  await switchPage(page, '接入设备')
  return page
}

// Devices of the demo company, newest first by id.
const someDevices = (n, make = () => ({})) =>
  Array.from({ length: n }, (_, i) => {
    const id = (0x63d8f2a1 + i).toString(16) + '0000000000000000'
    return { _id: id, id, uuid: `SN-${i}`, company_id: 'c-demo', baseInfo: { name: `d${i}`, mac: '' }, ...make(i) }
  })

// The box of an element lies inside the viewport.
async function assertInView(page, locator, what) {
  const box = await locator.boundingBox()
  const { width, height } = page.viewportSize()
  assert.ok(box, `${what} is not shown`)
  assert.ok(box.y >= 0 && box.x >= 0 && box.y + box.height <= height && box.x + box.width <= width, `${what} at ${JSON.stringify(box)} is outside ${width}×${height}`)
}

const reasons = (page) => dialog(page).locator('.reasons li').allInnerTexts()

// The failure view, listing these likely causes.
async function expectFailureView(page, causes, { timeout } = {}) {
  await dialog(page).locator('.result-title', { hasText: FAILED }).waitFor({ timeout })
  assert.deepEqual(await reasons(page), causes)
}
const FAILED = 'Corvane无法接入你的设备'
const CLIENT_HINTS = ['被目标设备防火墙拦截，无法写入序列号', '目标客户端已关闭', '目标设备网络已断开']

const rows = (page) => page.locator('.devices .el-table__body tr')
const cellTexts = (page) =>
  rows(page).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim().replace(/\s+/g, ' '))))
const listRequests = (bench) =>
  bench.mock.state.requests.filter((r) => r.path === '/app/corvane/v1/dbexec').map((r) => JSON.parse(r.query.params))
const createRequests = (bench) => bench.mock.state.requests.filter((r) => r.path === '/device/create')
const dialog = (page) => page.locator('.link-dialog')
const storeFile = (file) => JSON.parse(readFileSync(file, 'utf8'))

function localTime(ms) {
  const d = new Date(ms)
  const two = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}

async function filterStatus(page, label) {
  await page.locator('.devices th .el-table__column-filter-trigger').click()
  const popper = page.locator('.el-table-filter:visible')
  await popper.locator('.el-table-filter__list-item', { hasText: label }).click()
  // Closing, the panel hands the focus back to its trigger; keys typed before that is
  // done may land there.
  await page.locator('.el-table-filter').waitFor({ state: 'hidden' })
}

// Steps 1 and 2 of the dialog, up to the click on " 下一步 ".
async function linkThrough(page, { name, serial, address }) {
  if (name !== undefined) {
    await dialog(page).locator('.name input').fill(name)
    if (serial) {
      await dialog(page).locator('.serial-mode .el-radio', { hasText: '手动输入' }).click()
      await dialog(page).locator('.serial input').fill(serial)
    }
    await dialog(page).locator('.create').click()
  }
  await dialog(page).locator('.clients').waitFor()
  await dialog(page).locator('.clients tr', { hasText: address }).click()
  await dialog(page).locator('.next').click()
}

// The device page logged in, the dialog opened and walked to the client step's " 下一步 ".
async function openAndLink(bench, details) {
  const page = await openDevices(bench)
  await page.locator('.start-linking').click()
  await linkThrough(page, details)
  return page
}

export default [
  {
    name: 'linking step 2: discovery line, interface and last-heard columns, whole-list sorting, search, copy, batch ticks',
    async run({ bench, artifacts }) {
      const page = await openDevices(bench)
      const now = Date.now()
      await page.route('**/discovery_status', (route) =>
        route.fulfill({
          contentType: 'application/json',
          body: JSON.stringify({
            success: true,
            message: '',
            data: {
              interfaces: [{ name: 'veth0', address: '127.0.0.1', listening: true, clients: 2 }],
              problem: '',
              clients: [
                { address: '127.0.0.11', interface: 'veth0', last_seen: new Date(now - 2000).toISOString() },
                { address: '127.0.0.15', interface: 'veth1', last_seen: new Date(now - 65000).toISOString() },
              ],
            },
          }),
        }),
      )
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
      await page.locator('.start-linking').click()
      await dialog(page).locator('.name input').fill('第二步')
      await dialog(page).locator('.create').click()
      await dialog(page).locator('.discovery-status', { hasText: '正在通过 veth0（127.0.0.1）发现客户端' }).waitFor()
      const headers = await dialog(page).locator('.clients thead th').allInnerTexts()
      assert.deepEqual(headers.map((h) => h.trim()), ['选择', 'MAC地址', 'IP地址', '设备名称', '操作系统', '网卡', '最后发现'])
      const clientRows = dialog(page).locator('.clients .el-table__body tr')
      const column = (i) => clientRows.evaluateAll((trs, i) => trs.map((tr) => tr.cells[i].innerText.trim()), i)
      assert.deepEqual(await column(5), ['veth0', '', '', '', 'veth1'])
      assert.equal((await column(6))[0], '刚刚')
      assert.equal((await column(6))[4], '1 分钟前')

      // Sorting orders the whole list: the last-heard column, newest first.
      await dialog(page).locator('.clients thead th', { hasText: 'IP地址' }).locator('.sort-caret.descending').click()
      assert.deepEqual(await column(2), ['127.0.0.15', '127.0.0.14', '127.0.0.13', '127.0.0.12', '127.0.0.11'])
      await dialog(page).locator('.clients thead th', { hasText: '最后发现' }).locator('.sort-caret.ascending').click()
      assert.deepEqual((await column(2)).slice(0, 2), ['127.0.0.15', '127.0.0.11'])

      // Search, then copy from the row that is left.
      await dialog(page).locator('.client-search input').fill('ce-12')
      await dialog(page).locator('.client-search input').press('Enter')
      assert.deepEqual(await column(2), ['127.0.0.12'])
      await clientRows.first().locator('.copy-button[aria-label="复制MAC地址"]').click()
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '02-5A-7F-00-00-0C')
      await clientRows.first().locator('.copy-button[aria-label="复制IP地址"]').click()
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.0.0.12')
      // Copying does not choose the row.
      assert.equal(await dialog(page).locator('.next').isDisabled(), true)
      await screenshot(page, artifacts, 'link-step2-search')

      // Batch: the heading's box ticks every listed client; the button says what it starts.
      await dialog(page).locator('.client-search input').fill('')
      await dialog(page).locator('.batch-switch').click()
      assert.equal((await dialog(page).locator('.next').innerText()).trim(), '开始批量接入')
      assert.equal(await dialog(page).locator('.next').isDisabled(), true)
      await dialog(page).locator('.pick-all').click()
      assert.equal(await dialog(page).locator('.pick-many.is-checked').count(), 5)
      await clientRows.filter({ hasText: '127.0.0.14' }).click()
      assert.equal(await dialog(page).locator('.pick-many.is-checked').count(), 4)
      assert.equal(await dialog(page).locator('.pick-all .is-indeterminate').count(), 1)
      assert.equal(await dialog(page).locator('.next').isDisabled(), false)
      await screenshot(page, artifacts, 'link-step2-batch')
      await closePage(page)
    },
  },
  {
    name: 'guide: cards, documentation link, network dialog, and the two device actions',
    async run({ bench, artifacts }) {
      const page = await openPage(bench, { still: true })
      const titles = await page.locator('.overview .step-title').allInnerTexts()
      assert.deepEqual(titles, ['下载客户端', '连接并配置网络', '启动客户端', '创建新设备', '从已有设备中接入'])
      assert.deepEqual(await page.locator('.overview .card-title').allInnerTexts(), ['接入前准备', '使用设备接入助手'])
      const download = page.locator('.overview .download')
      assert.equal(await download.getAttribute('target'), '_blank')
      assert.equal(
        await download.getAttribute('href'),
        `${bench.mock.webEndpoint}/docs/docs/zephal/deploy/download-zephal#zephal-for-windows`,
      )
      // The second card's boxes line up with the first card's first two.
      const left = (sel) => page.locator(sel).evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().left)))
      const [a, b] = [await left('.prepare .step img'), await left('.use .step img')]
      assert.deepEqual(b, a.slice(0, 2))
      await screenshot(page, artifacts, 'guide')

      await page.locator('.how-network').click()
      await page.locator('.network-dialog .understood').waitFor()
      assert.deepEqual(await page.locator('.network-tips li').allInnerTexts(), [
        '将目标接入设备与本接入助手处于同一局域网内。',
        '建议临时关闭防火墙以保持接入顺畅。',
      ])
      await screenshot(page, artifacts, 'guide-network-dialog')
      await page.locator('.network-dialog .understood').click()
      await page.locator('.network-dialog').waitFor({ state: 'hidden' })

      // Logged out, "去创建 " still opens the dialog at step 1 on the device page.
      await page.locator('.go-create').click()
      await dialog(page).locator('.name input').waitFor()
      assert.equal(await activeMenuLabel(page), '接入设备')
      assert.equal((await getters(page)).page_show_create, true)
      await screenshot(page, artifacts, 'guide-go-create')
      await dialog(page).locator('.cancel').click()
      assert.equal((await getters(page)).page_show_create, false)

      await switchPage(page, '接入指引')
      await page.locator('.go-link').click()
      await page.locator('.link-device .devices').waitFor()
      assert.equal(await activeMenuLabel(page), '接入设备')
      assert.equal(await dialog(page).isVisible(), false)
      assert.equal(await page.locator('.link-device .empty-text').innerText(), '未登录Corvane')
      await closePage(page)
    },
  },
  {
    name: 'devices: list request, rows, filter, literal search, removal',
    async run({ bench, artifacts }) {
      bench.mock.state.devices = [
        { _id: '63d8f2a10000000000000001', id: '63d8f2a10000000000000001', uuid: 'SN-OLD', company_id: 'c-demo', baseInfo: { name: 'a.b 机', mac: '' } },
        { _id: '63d8f2a20000000000000002', id: '63d8f2a20000000000000002', uuid: 'SN-ON', company_id: 'c-demo', baseInfo: { name: 'axb', mac: 'AA-BB' }, last_online_date: 1700000000000, create_date: 1675162273000 },
        { _id: '63d8f2a30000000000000003', id: '63d8f2a30000000000000003', uuid: 'SN-ZERO', company_id: 'c-demo', baseInfo: { name: 'zero', mac: '' }, last_online_date: 0, create_date: 1675162273000 },
        { _id: '63d8f2a40000000000000004', id: '63d8f2a40000000000000004', uuid: 'SN-OTHER', company_id: 'c-other', baseInfo: { name: 'x', mac: '' } },
      ]
      const page = await openDevices(bench)
      await rows(page).nth(2).waitFor()
      assert.deepEqual(await cellTexts(page), [
        ['未接入', 'zero', 'SN-ZERO', '未知', localTime(1675162273000), '更多 继续接入'],
        ['已接入', 'axb', 'SN-ON', 'AA-BB', localTime(1675162273000), '更多'],
        ['未接入', 'a.b 机', 'SN-OLD', '未知', localTime(0x63d8f2a1 * 1000), '更多 继续接入'],
      ])
      assert.deepEqual(listRequests(bench).at(-1), [{ company_id: 'c-demo' }, {}, { _id: -1 }, 10, 0])
      await screenshot(page, artifacts, 'devices-list')

      // "Not linked" asks for records without the field: a stored 0 is shown as not linked
      // but is not matched by the filter.
      await filterStatus(page, '未接入')
      await waitUntil(async () => (await rows(page).count()) === 1, 'the unlinked row')
      assert.deepEqual(listRequests(bench).at(-1)[0].last_online_date, { $exists: 0 })

      const search = page.locator('.link-device .search input')
      await search.fill('A.B')
      await search.press('Enter')
      await waitUntil(async () => (await rows(page).count()) === 1, 'one match of A.B')
      assert.equal((await cellTexts(page))[0][2], 'SN-OLD')
      await filterStatus(page, '全部')
      await waitUntil(async () => listRequests(bench).at(-1)[0].last_online_date === undefined, 'the cleared status')
      await search.fill('')
      await waitUntil(async () => (await rows(page).count()) === 3, 'all rows back')
      const last = listRequests(bench).at(-1)[0]
      assert.deepEqual(last, { company_id: 'c-demo' })

      // Removal: cancel forgets, confirm removes.
      const more = (i) => rows(page).nth(i).locator('.more-label')
      await more(0).click()
      await page.locator('.remove-entry:visible').click()
      await page.locator('.removal-dialog .confirm').waitFor()
      await screenshot(page, artifacts, 'devices-removal-dialog')
      await page.locator('.removal-dialog .cancel').click()
      await page.locator('.removal-dialog').waitFor({ state: 'hidden' })
      await more(0).click()
      await page.locator('.remove-entry:visible').click()
      await page.locator('.removal-dialog .confirm').click()
      await expectToast(page, 'success', '设备删除成功')
      await waitUntil(async () => (await rows(page).count()) === 2, 'two rows after removal')
      const removals = bench.mock.state.requests.filter((r) => r.path === '/device/remove')
      assert.deepEqual(removals.map((r) => r.query.uuid), ['SN-ZERO'])
      assert.match(removals[0].headers.authorization, /^Bearer at-.*-_-rt-/)
      await closePage(page)
    },
  },
  {
    name: 'devices: a shrinking filter moves the pager to the last page',
    async run({ bench }) {
      bench.mock.state.devices = someDevices(25, (i) => (i < 12 ? {} : { last_online_date: 1 }))
      const page = await openDevices(bench)
      await page.locator('.link-device .pager .number', { hasText: '3' }).click()
      await waitUntil(async () => listRequests(bench).at(-1)[4] === 20, 'page 3')
      await filterStatus(page, '未接入')
      await waitUntil(async () => {
        const p = listRequests(bench).at(-1)
        return p[4] === 10 && p[0].last_online_date?.$exists === 0
      }, 'page 2 of the filtered list')
      await page.locator('.link-device .pager .number.is-active', { hasText: '2' }).waitFor()
      await waitUntil(async () => (await rows(page).count()) === 2, 'two rows on page 2')
      await closePage(page)
    },
  },
  {
    name: 'linking: automatic serial to a desktop client, every step and the written record',
    async run({ bench, artifacts }) {
      const page = await openDevices(bench)
      await page.locator('.start-linking').click()
      await dialog(page).locator('.name input').waitFor()
      await dialog(page).locator('.create').click()
      await expectToast(page, 'error', '请输入设备名称')
      await dialog(page).locator('.name input').fill('新设备-桌面')
      await screenshot(page, artifacts, 'link-step1')
      await dialog(page).locator('.create').click()
      await dialog(page).locator('.clients tr', { hasText: '127.0.0.14' }).waitFor()
      assert.equal(await dialog(page).locator('.next').isDisabled(), true)
      assert.match(await dialog(page).locator('.clients').innerText(), /darwin/)
      await dialog(page).locator('.client-hint').hover()
      await page.locator('.client-hint-tip:visible').waitFor()
      await screenshot(page, artifacts, 'link-step2')
      await dialog(page).locator('.clients tr', { hasText: '127.0.0.11' }).click()
      await dialog(page).locator('.next').click()
      await dialog(page).locator('.result-title', { hasText: '已成功接入设备' }).waitFor()
      await screenshot(page, artifacts, 'link-step4-success')

      const [create] = createRequests(bench)
      const desc = JSON.parse(create.query.data)
      assert.deepEqual(Object.keys(desc), ['group', 'template', 'uuid_type', 'manufacturer', 'baseInfo'])
      assert.deepEqual(desc.baseInfo, { name: '新设备-桌面', mac: '02-5A-7F-00-00-0B' })
      assert.equal(desc.uuid_type, 1)
      const serial = bench.mock.state.devices[0].uuid
      assert.equal(await dialog(page).locator('.value.serial').innerText(), serial)
      const { desktop } = storeFile(bench.stores.linkDesktop)
      assert.deepEqual(
        [desktop.message_queue.address, desktop.message_queue.port, desktop.message_queue.use_ssl, desktop.message_queue.token],
        [MQ_HOST, '9883', false, TOKEN],
      )
      assert.deepEqual([desktop.client.serial, desktop.client.friendly_name], [serial, '新设备-桌面'])

      await dialog(page).locator('.done').click()
      await rows(page).first().waitFor()
      assert.equal((await cellTexts(page))[0][2], serial)
      assert.equal((await getters(page)).page_show_create, false)
      await closePage(page)
    },
  },
  {
    name: 'linking: typed serial to a WinCE client through the bridge',
    async run({ bench, artifacts }) {
      const page = await openDevices(bench)
      await page.locator('.start-linking').click()
      await dialog(page).locator('.name input').fill('CE设备')
      await dialog(page).locator('.serial-mode .el-radio', { hasText: '手动输入' }).click()
      await dialog(page).locator('.serial input').fill('bad one')
      await dialog(page).locator('.create').click()
      await expectToast(page, 'error', '设备序列号只能由字母、数字、横线和下划线组成，长度为 6~40 位')
      await linkThrough(page, { name: 'CE设备', serial: 'CE_SERIAL-01', address: '127.0.0.12' })
      await dialog(page).locator('.result-title', { hasText: '已成功接入设备' }).waitFor()
      const desc = JSON.parse(createRequests(bench)[0].query.data)
      assert.deepEqual([desc.uuid_type, desc.uuid, desc.manufacturer], [2, 'CE_SERIAL-01', 'ostrima'])
      const { wince } = storeFile(bench.stores.linkWince)
      assert.deepEqual([wince.address, wince.port, wince.token, wince.uuid], [MQ_HOST, '9883', TOKEN, 'CE_SERIAL-01'])
      await screenshot(page, artifacts, 'link-wince-success')
      await closePage(page)
    },
  },
  {
    name: 'linking: the device comes online during the wait: 设备已上线, found by the list request searching its serial',
    async run({ bench, artifacts }) {
      bench.mock.state.onlineAfterMs = 2000
      const page = await openDevices(bench)
      await page.locator('.start-linking').click()
      const before = listRequests(bench).length
      await linkThrough(page, { name: '上线设备', address: '127.0.0.11' })
      await dialog(page).locator('.arrival.waiting', { hasText: '已写入客户端，正在等待设备上线…' }).waitFor()
      await dialog(page).locator('.arrival.online', { hasText: '设备已上线' }).waitFor({ timeout: 8000 })
      // The three lines of the linked device stay above it.
      assert.equal(await dialog(page).locator('.result-title').innerText(), '已成功接入设备')
      const serial = bench.mock.state.devices[0].uuid
      assert.equal(await dialog(page).locator('.value.serial').innerText(), serial)
      await screenshot(page, artifacts, 'link-arrival-online')

      // The device page's list request: page 1, no status, the serial as search text.
      const polls = listRequests(bench).slice(before)
      assert.ok(polls.length >= 2, `${polls.length} polls`)
      for (const [filter, projection, sort, size, skip] of polls) {
        assert.deepEqual(filter, { company_id: 'c-demo', $or: ['baseInfo.name', 'baseInfo.mac', 'uuid'].map((f) => ({ [f]: { $regex: serial, $options: 'i' } })) })
        assert.deepEqual([projection, sort, size, skip], [{}, { _id: -1 }, 10, 0])
      }
      await dialog(page).locator('.done').click()
      await closePage(page)
    },
  },
  {
    name: 'linking: a device not online within 60 s: 设备尚未上线 with the causes; a poll every 3 s until then, none after',
    async run({ bench, artifacts }) {
      const page = await openDevices(bench)
      // The page's timers on a clock the test moves; the mock answers in real time.
      await page.clock.install()
      await page.locator('.start-linking').click()
      const before = listRequests(bench).length
      const polls = () => listRequests(bench).length - before
      await linkThrough(page, { name: '离线设备', address: '127.0.0.11' })
      await dialog(page).locator('.arrival.waiting').waitFor()
      await waitUntil(async () => polls() === 1, 'the first poll')
      // From here the page's time moves only when the test moves it. The pause must lie
      // ahead of the page's clock when it arrives, on a busy machine too.
      await page.clock.pauseAt(await page.evaluate(() => Date.now() + 1000))
      await screenshot(page, artifacts, 'link-arrival-waiting')
      // Half a second at a time: an answer is handed on by a timer of its own, so each poll
      // may come up to one step late.
      const offline = dialog(page).locator('.arrival.offline', { hasText: '设备尚未上线' })
      let waited = 0
      while (!(await offline.isVisible())) {
        assert.ok(waited < 62000, `still waiting after ${waited} ms`)
        await page.clock.runFor(500)
        waited += 500
        await new Promise((r) => setTimeout(r, 20))
      }
      // The wait began a moment before the clock was paused.
      assert.ok(waited >= 58000, `gave up after ${waited} ms`)
      assert.ok(polls() >= 17 && polls() <= 20, `${polls()} polls`)
      assert.deepEqual(await dialog(page).locator('.offline-causes li').allInnerTexts(), [
        `客户端无法连接消息队列服务器 ${MQ_HOST}:9883`,
        '团队令牌不正确',
      ])
      await screenshot(page, artifacts, 'link-arrival-offline')
      const seen = polls()
      await page.clock.runFor(10000)
      await new Promise((r) => setTimeout(r, 300))
      assert.equal(polls(), seen)
      await closePage(page)
    },
  },
  {
    name: 'linking: closing the success view ends the wait for the device',
    async run({ bench }) {
      const page = await openDevices(bench)
      await page.clock.install()
      await page.locator('.start-linking').click()
      await linkThrough(page, { name: '关闭等待', address: '127.0.0.11' })
      await dialog(page).locator('.arrival.waiting').waitFor()
      await page.keyboard.press('Escape')
      await dialog(page).waitFor({ state: 'hidden' })
      // Polls search for the serial; the page's own reload after the close does not.
      const polls = () => listRequests(bench).filter(([filter]) => filter.$or).length
      const after = polls()
      await page.clock.runFor(30000)
      await new Promise((r) => setTimeout(r, 300))
      assert.equal(polls(), after)
      assert.equal(await dialog(page).isVisible(), false)
      await closePage(page)
    },
  },
  {
    name: 'linking: creation refused, with and without messages',
    async run({ bench, artifacts }) {
      const page = await openDevices(bench)
      // The view lists the platform's own words, not the client's firewall.
      for (const [messages, text, causes] of [
        [[], '创建设备失败！', ['Corvane云平台拒绝创建设备']],
        [['设备序列号已存在', '配额已满'], '创建设备失败！设备序列号已存在, 配额已满', ['设备序列号已存在', '配额已满']],
      ]) {
        bench.mock.state.createReply = { success: false, messages }
        await page.locator('.start-linking').click()
        await linkThrough(page, { name: 'x', address: '127.0.0.11' })
        await expectToast(page, 'error', text, '')
        await expectFailureView(page, causes)
        assert.equal(await dialog(page).locator('.not-linked-note').count(), 0)
        await screenshot(page, artifacts, `link-step4-refused-${messages.length}`)
        await dialog(page).locator('.done').click()
        await dialog(page).waitFor({ state: 'hidden' })
      }
      await closePage(page)
    },
  },
  {
    name: 'linking: logged out it does not start; step 3 while the read waits; a failed read ends in failure',
    async run({ bench, artifacts }) {
      const loggedOut = await openDevices(bench, { logIn: false })
      await loggedOut.locator('.start-linking').click()
      await expectToast(loggedOut, 'info', '请先登录Corvane')
      assert.equal(await dialog(loggedOut).isVisible(), false)
      assert.equal((await getters(loggedOut)).page_show_create, false)
      await closePage(loggedOut)

      // A macOS client goes through port 10102 like the others; its read is held, so the
      // dialog stays at step 3, then fails.
      const page = await openDevices(bench)
      let release
      const held = new Promise((r) => (release = r))
      const reads = []
      await page.route('http://127.0.0.14:10102/**', async (route) => {
        reads.push(route.request().url())
        await held
        await route.abort('connectionrefused')
      })
      await page.locator('.start-linking').click()
      await linkThrough(page, { name: 'mac设备', address: '127.0.0.14' })
      const communicating = dialog(page).locator('.communicating')
      await communicating.waitFor()
      await waitUntil(async () => reads.length === 1, 'the held read')
      assert.equal(reads[0], 'http://127.0.0.14:10102/get_config')
      assert.match(await communicating.innerText(), /Corvane正在与Zephal客户端通讯\s*请稍候/)
      assert.equal(await dialog(page).locator('.el-dialog__footer').count(), 0)
      await screenshot(page, artifacts, 'link-step3')
      release()
      await expectToast(page, 'error', '获取Zephal配置失败', '无法连接客户端 127.0.0.14:10102')
      await expectFailureView(page, ['无法连接客户端 127.0.0.14:10102', ...CLIENT_HINTS])
      await closePage(page)
    },
  },
  {
    name: 'linking: a failed configuration write leaves the device to continue, without a second creation',
    async run({ bench, artifacts }) {
      const page = await openAndLink(bench, { name: '重试设备', address: '127.0.0.13' })
      await expectToast(page, 'error', '下发Zephal配置失败', '配置失败')
      await expectFailureView(page, ['配置失败', ...CLIENT_HINTS])
      const serial = bench.mock.state.devices[0].uuid
      // The device is on the platform now: the view says so, and how to finish.
      const note = await dialog(page).locator('.not-linked-note').innerText()
      assert.ok(note.includes(serial) && note.includes('尚未接入') && note.includes('继续接入'), note)
      await screenshot(page, artifacts, 'link-step4-not-linked')
      // " 重试 " writes again to the same device: the client still refuses, no second device.
      await dialog(page).locator('.retry').click()
      await expectToast(page, 'error', '下发Zephal配置失败', '配置失败')
      await expectFailureView(page, ['配置失败', ...CLIENT_HINTS])
      assert.equal(createRequests(bench).length, 1)
      await dialog(page).locator('.done').click()
      await rows(page).first().locator('.continue').waitFor()
      await rows(page).first().locator('.continue').click()
      await dialog(page).locator('.clients').waitFor()
      await linkThrough(page, { address: '127.0.0.11' })
      await dialog(page).locator('.result-title', { hasText: '已成功接入设备' }).waitFor()
      assert.equal(createRequests(bench).length, 1)
      const { desktop } = storeFile(bench.stores.linkDesktop)
      assert.deepEqual([desktop.client.serial, desktop.client.friendly_name], [serial, '重试设备'])
      await screenshot(page, artifacts, 'link-continue-success')
      await closePage(page)
    },
  },
  {
    name: 'devices: the first list after login waits for the company filter; a failed user information says why',
    async run({ bench, artifacts }) {
      bench.mock.state.devices = someDevices(2)
      const page = await openRouted(bench)
      await switchPage(page, '接入设备')
      bench.mock.state.delays = { '/app/corvane/v1/getUserInfo': 3000 }
      await login(page)
      // Logged in, the filter still on its way: the table waits visibly and asks nothing.
      await page.locator('.devices[aria-busy="true"] .el-loading-mask').waitFor()
      assert.equal(listRequests(bench).length, 0)
      // Not through screenshot(): the spinner turns for as long as it is shown.
      await page.screenshot({ path: `${artifacts}/devices-waiting-for-filter.png` })
      await waitUntil(async () => listRequests(bench).length === 1, 'the first list', 6000)
      assert.deepEqual(listRequests(bench)[0], [{ company_id: 'c-demo' }, {}, { _id: -1 }, 10, 0])
      await page.locator('.devices[aria-busy="false"]').waitFor()
      await rows(page).nth(1).waitFor()

      // Another login whose user information fails: the wait ends, with the reason.
      await page.locator('.login-button .logout').click()
      bench.mock.state.delays = {}
      bench.mock.state.userInfoStatus = 500
      await login(page)
      await expectToast(page, 'error', '获取云平台设备列表失败', '未能获取用户信息：Corvane云平台返回 HTTP 500')
      await page.locator('.devices[aria-busy="false"]').waitFor()
      assert.equal(listRequests(bench).length, 1)
      // " 刷新 " asks for the user information again, and the list follows it.
      bench.mock.state.userInfoStatus = 200
      await page.locator('.link-device .refresh').click()
      await waitUntil(async () => listRequests(bench).length === 2, 'the list after the user information')
      assert.deepEqual(listRequests(bench)[1][0], { company_id: 'c-demo' })
      await closePage(page)
    },
  },
  {
    name: 'devices: the page fits 1540×950 with its pager; serials and MACs stay whole; 更多, removal and 继续接入 by keyboard',
    async run({ bench, artifacts }) {
      const long = 'SN-' + 'LONG_SERIAL-0123456789'.repeat(2)
      bench.mock.state.devices = someDevices(12, (i) => (i === 11 ? { uuid: long, baseInfo: { name: '长序列号', mac: 'A4-BB-6D-1C-2E-3F-A4-BB-6D-1C-2E-3F' } } : {}))
      const page = await openDevices(bench)
      await rows(page).nth(9).waitFor()
      await assertInView(page, page.locator('.link-device .pager'), 'the pager')
      const content = page.locator('.content .page')
      assert.ok(await content.evaluate((el) => el.scrollHeight <= el.clientHeight), 'the device page scrolls')

      // A long serial and MAC on one line, cut with an ellipsis, whole on hover.
      const serialCell = rows(page).first().locator('td').nth(2).locator('.cell')
      assert.deepEqual(
        await serialCell.evaluate((el) => [getComputedStyle(el).whiteSpace, getComputedStyle(el).textOverflow, el.scrollWidth > el.clientWidth]),
        ['nowrap', 'ellipsis', true],
      )
      assert.equal(await rows(page).first().locator('td').nth(3).locator('.cell').evaluate((el) => getComputedStyle(el).whiteSpace), 'nowrap')
      await serialCell.hover()
      await page.locator('.el-popper:visible', { hasText: long }).waitFor()
      await screenshot(page, artifacts, 'devices-fit-1540x950')

      // From the refresh button, Tab reaches the first row's "更多"; Enter opens its menu.
      await page.locator('.link-device .refresh').focus()
      const inMore = () => page.evaluate(() => !!document.activeElement?.closest('.devices .el-table__body tr:first-child .more'))
      for (let i = 0; i < 12 && !(await inMore()); i++) await page.keyboard.press('Tab')
      assert.ok(await inMore(), 'Tab does not reach "更多"')
      await page.keyboard.press('Enter')
      await page.locator('.remove-entry:visible').waitFor()
      await page.keyboard.press('ArrowDown')
      await page.keyboard.press('Enter')
      await page.locator('.removal-dialog .confirm').waitFor()

      // While a removal is under way " 确认 " spins and asks nothing more; one that cannot
      // reach the platform says why, and the dialog stays.
      let release
      const removals = []
      await page.route('**/device/remove**', async (route) => {
        removals.push(route.request().url())
        await new Promise((r) => (release = r))
        await route.abort('connectionrefused')
      })
      await page.locator('.removal-dialog .confirm').click()
      await page.locator('.removal-dialog .confirm.is-loading').waitFor()
      await page.locator('.removal-dialog .confirm').click({ force: true })
      await page.screenshot({ path: `${artifacts}/devices-removal-pending.png` })
      release()
      await expectToast(page, 'error', '删除设备失败', '无法连接Corvane云平台')
      assert.equal(removals.length, 1)
      assert.ok(await page.locator('.removal-dialog .confirm').isVisible())
      await page.locator('.removal-dialog .cancel').click()
      await page.locator('.removal-dialog').waitFor({ state: 'hidden' })

      // " 继续接入 " by keyboard opens the dialog at the client choice.
      await page.keyboard.press('Tab')
      const onContinue = () => page.evaluate(() => document.activeElement?.matches('.devices .el-table__body tr:first-child .continue'))
      for (let i = 0; i < 20 && !(await onContinue()); i++) await page.keyboard.press('Tab')
      assert.ok(await onContinue(), 'Tab does not reach "继续接入"')
      await page.keyboard.press('Enter')
      await dialog(page).locator('.clients').waitFor()
      await closePage(page)
    },
  },
  {
    name: 'linking: the name field has the focus; a click beside the dialog keeps it; Escape resets it',
    async run({ bench, artifacts }) {
      const page = await openDevices(bench)
      await page.locator('.start-linking').click()
      await page.waitForFunction(() => document.activeElement?.placeholder === '输入设备名称', null, { timeout: 3000 })
      await page.keyboard.type('旁边点一下')
      await page.mouse.click(8, 400) // the overlay, beside the dialog
      await page.waitForTimeout(400)
      assert.ok(await dialog(page).isVisible())
      assert.equal(await dialog(page).locator('.name input').inputValue(), '旁边点一下')
      await screenshot(page, artifacts, 'link-step1-after-outside-click')
      await page.keyboard.press('Escape')
      await dialog(page).waitFor({ state: 'hidden' })
      assert.equal((await getters(page)).page_show_create, false)
      await page.locator('.start-linking').click()
      assert.equal(await dialog(page).locator('.name input').inputValue(), '')
      await closePage(page)
    },
  },
  {
    name: 'linking: closing in step 3 cancels; a client that never answers fails after 10 s, saying so',
    async run({ bench, artifacts }) {
      const page = await openAndLink(bench, { name: '无响应1', address: '127.0.0.15' })
      await dialog(page).locator('.communicating').waitFor()
      await page.keyboard.press('Escape')
      await dialog(page).waitFor({ state: 'hidden' })

      await page.locator('.start-linking').click()
      await linkThrough(page, { name: '无响应2', address: '127.0.0.15' })
      const waitStarted = Date.now()
      await dialog(page).locator('.communicating').waitFor()
      await expectFailureView(page, ['客户端无响应（10 秒）', ...CLIENT_HINTS], { timeout: 16000 })
      const waited = Date.now() - waitStarted
      assert.ok(waited > 9000 && waited < 14000, `failed after ${waited} ms`)
      await expectToast(page, 'error', '获取Zephal配置失败', '客户端无响应（10 秒）')
      await dialog(page).locator('.not-linked-note').waitFor()
      // The cancelled first attempt never reported anything.
      const failures = await page.evaluate(() => window.__toasts.filter((t) => t.text === '获取Zephal配置失败').length)
      assert.equal(failures, 1)
      await screenshot(page, artifacts, 'link-step4-client-timeout')
      await closePage(page)
    },
  },
  {
    name: 'linking: a refused write after creation; 重试 finishes it on the same device; 确定 shows page 1',
    async run({ bench, artifacts }) {
      bench.mock.state.devices = someDevices(12)
      const page = await openDevices(bench)
      await page.locator('.link-device .pager .number', { hasText: '2' }).click()
      await waitUntil(async () => listRequests(bench).at(-1)?.[4] === 10, 'page 2')
      let refused = false
      await page.route('http://127.0.0.11:10102/update_config', async (route) => {
        if (refused) return route.continue()
        refused = true
        await route.fulfill({
          contentType: 'application/json',
          headers: { 'Access-Control-Allow-Origin': '*' },
          body: JSON.stringify({ success: false, message: '保存失败：磁盘只读' }),
        })
      })
      await page.locator('.start-linking').click()
      await linkThrough(page, { name: '重试成功', address: '127.0.0.11' })
      await expectToast(page, 'error', '下发Zephal配置失败', '保存失败：磁盘只读')
      await expectFailureView(page, ['保存失败：磁盘只读', ...CLIENT_HINTS])
      await dialog(page).locator('.not-linked-note').waitFor()
      await dialog(page).locator('.retry').click()
      await dialog(page).locator('.result-title', { hasText: '已成功接入设备' }).waitFor()
      assert.equal(createRequests(bench).length, 1)
      const serial = bench.mock.state.devices.at(-1).uuid
      assert.equal(storeFile(bench.stores.linkDesktop).desktop.client.serial, serial)

      await dialog(page).locator('.done').click()
      await page.locator('.link-device .pager .number.is-active', { hasText: '1' }).waitFor()
      await waitUntil(async () => (await cellTexts(page))[0]?.[2] === serial, 'the new device on top of page 1')
      assert.equal(listRequests(bench).at(-1)[4], 0)
      await closePage(page)
    },
  },
  {
    name: 'linking, removal and login dialogs keep their buttons in view at 1366×768',
    async run({ bench, artifacts }) {
      bench.mock.state.devices = someDevices(1)
      const page = await openRouted(bench, { width: 1366, height: 768 })
      await page.locator('.login-button .login').click()
      await assertInView(page, page.locator('.login-dialog .submit'), '登录')
      await screenshot(page, artifacts, 'login-1366x768')
      await page.keyboard.press('Escape')
      await page.locator('.login-dialog').waitFor({ state: 'hidden' })
      await login(page)
      await switchPage(page, '接入设备')
      await rows(page).first().waitFor()

      await rows(page).first().locator('.more-label').click()
      await page.locator('.remove-entry:visible').click()
      for (const button of ['.cancel', '.confirm']) await assertInView(page, page.locator(`.removal-dialog ${button}`), `removal ${button}`)
      await page.locator('.removal-dialog .cancel').click()
      await page.locator('.removal-dialog').waitFor({ state: 'hidden' })

      // The tallest views of each step: the client table full, the failure view with long
      // platform messages.
      bench.mock.state.createReply = { success: false, messages: Array.from({ length: 6 }, (_, i) => `平台消息${i + 1}：` + '这是一条较长的说明文字'.repeat(3)) }
      await page.locator('.start-linking').click()
      await dialog(page).locator('.name input').fill('小屏幕')
      for (const button of ['.cancel', '.create']) await assertInView(page, dialog(page).locator(button), `step 1 ${button}`)
      await dialog(page).locator('.create').click()
      await dialog(page).locator('.clients tr', { hasText: '127.0.0.11' }).click()
      for (const button of ['.cancel', '.next']) await assertInView(page, dialog(page).locator(button), `step 2 ${button}`)
      await screenshot(page, artifacts, 'link-step2-1366x768')
      await dialog(page).locator('.next').click()
      await dialog(page).locator('.result-title', { hasText: FAILED }).waitFor()
      for (const button of ['.retry', '.done']) await assertInView(page, dialog(page).locator(button), `step 4 ${button}`)
      await screenshot(page, artifacts, 'link-step4-1366x768')
      await closePage(page)
    },
  },
]
