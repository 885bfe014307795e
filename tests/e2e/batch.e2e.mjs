import assert from 'node:assert/strict'
import { closePage, login, openPage, screenshot, switchPage, waitUntil } from './helpers.mjs'

// Batch linking's clients, not announcing (the page gets them from a routed discovery list):
// five desktop clients, one of them slow to answer (so a run can be seen under way), and a
// WinCE client reached through the bridge.
export const BATCH_SIMS = () => [
  ['--bind', '127.0.0.41', '--platform', 'windows', '--no-announce'],
  ['--bind', '127.0.0.42', '--platform', 'linux', '--no-announce', '--http-delay-ms', '700'],
  ['--bind', '127.0.0.43', '--platform', 'windows', '--no-announce'],
  ['--bind', '127.0.0.44', '--platform', 'wince', '--no-announce'],
  ['--bind', '127.0.0.45', '--platform', 'darwin', '--no-announce'],
  ['--bind', '127.0.0.46', '--platform', 'linux', '--no-announce'],
]

const CLIENTS = [
  { mac: '025a7f000029', address: '127.0.0.41', friendly_name: '前台1号机', platform: 'windows' },
  { mac: '025a7f00002a', address: '127.0.0.42', friendly_name: 'Slow-42', platform: 'linux' },
  { mac: '025a7f00002b', address: '127.0.0.43', friendly_name: 'Flaky-43', platform: 'windows' },
  { mac: '025a7f00002c', address: '127.0.0.44', friendly_name: 'CE-44', platform: 'wince' },
  { mac: '025a7f00002d', address: '127.0.0.45', friendly_name: ' ', platform: 'darwin' },
  { mac: '025a7f00002e', address: '127.0.0.46', friendly_name: 'Store-46', platform: 'linux' },
]
// Each device is named after its client, or its address when the client has no name.
const NAMES = ['前台1号机', 'Slow-42', 'Flaky-43', 'CE-44', '127.0.0.45', 'Store-46']
const FLAKY = '127.0.0.43'
const FLAKY_REASON = `下发Zephal配置失败：无法连接客户端 ${FLAKY}:10102`

const dialog = (page) => page.locator('.link-dialog')
const resultRows = (page) => dialog(page).locator('.batch-results .el-table__body tr')
// Per row: the address and name cells, the serial, the state and the reason.
const results = (page) =>
  resultRows(page).evaluateAll((trs) =>
    trs.map((tr) => {
      const text = (sel) => tr.querySelector(sel)?.innerText.trim() ?? ''
      const [address, name] = [...tr.cells].map((c) => c.innerText.trim())
      return { address, name, serial: text('.serial'), state: text('.batch-state'), reason: text('.batch-reason') }
    }),
  )
const states = async (page) => (await results(page)).map((r) => r.state)
const creations = (bench) => bench.mock.state.requests.filter((r) => r.path === '/device/create')
const listRequests = (bench) => bench.mock.state.requests.filter((r) => r.path === '/app/corvane/v1/dbexec').length

async function desktopRecord(address) {
  const reply = await (await fetch(`http://${address}:10102/get_config`)).json()
  return typeof reply.data === 'string' ? JSON.parse(reply.data) : reply.data
}

export default [
  {
    name: 'batch linking: six clients in turn, one failed write shown on its row, retried without a second device',
    async run({ bench, artifacts }) {
      const page = await openPage(bench, { still: true })
      await page.route('**/discovery_list', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, data: { zephals: CLIENTS } }) }),
      )
      // The flaky client's first configuration write never reaches it.
      let flakyWrites = 0
      await page.route(`http://${FLAKY}:10102/update_config`, (route) =>
        flakyWrites++ === 0 ? route.abort('connectionrefused') : route.continue(),
      )
      await login(page)
      await switchPage(page, '接入设备')

      await page.locator('.start-linking').click()
      // Step 1's details are not used by a batch, but lead to step 2.
      await dialog(page).locator('.name input').fill('unused')
      await dialog(page).locator('.create').click()
      await dialog(page).locator('.clients').waitFor()
      const start = dialog(page).locator('.accent-button.next')
      await dialog(page).locator('.batch-switch').click()
      await waitUntil(async () => (await start.innerText()).trim() === '开始批量接入', 'the batch start button')
      assert.equal(await start.isDisabled(), true, 'nothing ticked yet')
      await dialog(page).locator('.pick-all').click()
      assert.equal(await start.isDisabled(), false)
      await screenshot(page, artifacts, 'batch-picked')
      const listsBefore = listRequests(bench)
      await start.click()

      // Under way: the slow client's row is busy, the ones after it wait.
      await dialog(page).locator('.batch-results').waitFor()
      let during
      const underWay = async () => ['创建中', '写入中'].includes((during = await states(page))[1])
      await waitUntil(underWay, 'the slow client under way', 5000)
      // At once: the helper would wait for the row's spinner to stop, i.e. for the row to end.
      await page.screenshot({ path: `${artifacts}/batch-running.png` })
      assert.equal(during[0], '成功')
      assert.deepEqual(during.slice(2), ['等待', '等待', '等待', '等待'])

      await waitUntil(async () => !(await states(page)).some((s) => ['等待', '创建中', '写入中'].includes(s)), 'the end of the run', 15000)
      let rows = await results(page)
      assert.deepEqual(rows.map((r) => r.address), CLIENTS.map((c) => c.address))
      assert.deepEqual(rows.map((r) => r.name), NAMES)
      assert.deepEqual(rows.map((r) => r.state), ['成功', '成功', '失败', '成功', '成功', '成功'])
      assert.deepEqual(rows.map((r) => r.reason), ['', '', FLAKY_REASON, '', '', ''])
      // One device each, named after the client, with an automatic serial, in the order of the list.
      const made = creations(bench).map((r) => JSON.parse(r.query.data))
      assert.deepEqual(made.map((d) => [d.baseInfo.name, d.uuid_type, d.uuid]), NAMES.map((n) => [n, 1, undefined]))
      const serials = bench.mock.state.devices.map((d) => [d.baseInfo.name, d.uuid])
      for (const [i, r] of rows.entries()) assert.deepEqual([r.name, r.serial], serials.find(([name]) => name === NAMES[i]))
      const linked = await desktopRecord('127.0.0.41')
      assert.deepEqual([linked.client.serial, linked.client.friendly_name, linked.message_queue.token], [rows[0].serial, '前台1号机', 'team-token-demo'])
      assert.ok((await dialog(page).locator('.batch-summary').innerText()).trim(), 'a summary line')
      await waitUntil(async () => listRequests(bench) > listsBefore, 'the device list reloaded after the run')
      await dialog(page).locator('.retry-failed').waitFor()
      await screenshot(page, artifacts, 'batch-one-failed')

      // The retry writes the flaky client again, to the device it already has.
      const listsAfterRun = listRequests(bench)
      await dialog(page).locator('.retry-failed').click()
      await waitUntil(async () => (await states(page))[2] === '成功', 'the retried row', 10000)
      rows = await results(page)
      assert.deepEqual(rows.map((r) => r.state), Array(6).fill('成功'))
      assert.equal(rows[2].reason, '')
      assert.equal(creations(bench).length, CLIENTS.length, 'no second creation')
      assert.equal((await desktopRecord(FLAKY)).client.serial, rows[2].serial)
      await waitUntil(async () => listRequests(bench) > listsAfterRun, 'the device list reloaded after the retry')
      assert.equal(await dialog(page).locator('.retry-failed').isVisible(), false)
      await screenshot(page, artifacts, 'batch-all-linked')

      await dialog(page).locator('.accent-button.done').click()
      await dialog(page).waitFor({ state: 'hidden' })
      const shown = page.locator('.devices .el-table__body tr')
      await waitUntil(async () => (await shown.count()) === CLIENTS.length, 'the six new devices listed')
      await closePage(page)
    },
  },
]
