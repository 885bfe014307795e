import assert from 'node:assert/strict'
import { readFileSync, rmSync } from 'node:fs'
import { closePage, login, openPage, screenshot, switchPage, waitUntil } from './helpers.mjs'

// The settings page's view of the network, over the discovery suite's two announcing
// clients (127.0.0.5 Windows, 127.0.0.6 WinCE): the status line, the interface and
// last-heard columns, sorting, copying, the reachability check and the exports.

const rows = (page) => page.locator('.clients .el-table__body tr')
const rowOf = (page, address) => rows(page).filter({ hasText: address })
const cellTexts = (page) => rows(page).evaluateAll((trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())))
// The page shows local time, as this process sees it (same environment).
function formatDatetime(ms) {
  const d = new Date(ms)
  const two = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}:${two(d.getSeconds())}`
}
const lastToast = (page) => page.evaluate(() => window.__toasts.at(-1))

// The service's own answer, asked from the page (same origin).
const serviceStatus = (page) => page.evaluate(() => fetch('/discovery_status').then((r) => r.json()))

async function openSettings(bench) {
  const page = await openPage(bench, { still: true })
  await switchPage(page, '客户端设置')
  await rowOf(page, '127.0.0.5').waitFor({ timeout: 15000 })
  await rowOf(page, '127.0.0.6').waitFor({ timeout: 15000 })
  return page
}

// Waits for the export's toast and returns the file it names, read and then removed.
async function exportedFile(page) {
  await waitUntil(async () => {
    const shown = await lastToast(page)
    if (shown?.text === '导出失败') throw new Error(`export failed: ${shown.reason}`)
    return shown?.text?.startsWith('已导出到 ')
  }, 'the export toast', 15000)
  const path = (await lastToast(page)).text.slice('已导出到 '.length)
  const bytes = readFileSync(path)
  rmSync(path)
  return { path, bytes, text: bytes.toString('utf8') }
}

export default [
  {
    name: 'network: the status line names the interfaces; the interface and last-heard columns; sorting the whole list',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      const status = (await serviceStatus(page)).data
      const line = page.locator('.discovery-status')
      if (status.problem) {
        await line.locator('.status-warning', { hasText: status.problem }).waitFor()
      } else {
        const through = status.interfaces.map((i) => `${i.name}（${i.address}）`).join('、')
        await waitUntil(async () => (await line.innerText()).trim() === `正在通过 ${through}发现客户端`, 'the status line')
      }
      const heard = Object.fromEntries(status.clients.map((c) => [c.address, c.interface]))
      assert.ok(heard['127.0.0.5'], JSON.stringify(status))
      const headers = await page.locator('.clients thead th').allInnerTexts()
      assert.deepEqual(headers.map((h) => h.trim()), ['MAC地址', 'IP地址', '设备名称', '操作系统', '客户端版本', '客户端启动时间', '网卡', '最后发现', '检测连接'])
      await waitUntil(async () => (await cellTexts(page)).every((r) => r[6] === heard[r[1]] && /^(刚刚|\d+ 秒前)$/.test(r[7])), 'interface and last heard filled')
      await screenshot(page, artifacts, 'network-settings-list')
      // At 1540 px wide every cell and heading of the wider table keeps to one line, uncut.
      const cut = await page.locator('.clients .cell').evaluateAll((cells) =>
        cells.filter((c) => c.scrollWidth > c.clientWidth || c.getClientRects().length === 0 || c.offsetHeight > 40).map((c) => c.innerText),
      )
      assert.deepEqual(cut, [])

      const addresses = async () => (await cellTexts(page)).map((r) => r[1])
      const ip = page.locator('.clients thead th').nth(1)
      await ip.locator('.sort-caret.descending').click()
      assert.deepEqual(await addresses(), ['127.0.0.6', '127.0.0.5'])
      await ip.locator('.sort-caret.ascending').click()
      assert.deepEqual(await addresses(), ['127.0.0.5', '127.0.0.6'])
      // Platform by its shown name: Windows after WinCE.
      await page.locator('.clients thead th').nth(3).locator('.sort-caret.descending').click()
      assert.deepEqual(await addresses(), ['127.0.0.5', '127.0.0.6'])
      await closePage(page)
    },
  },
  {
    name: 'network: when discovery cannot work the line warns why and opens the network help',
    async run({ bench, artifacts }) {
      const problem = '没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）'
      const page = await openPage(bench, { still: true })
      await page.route('**/discovery_status', (route) =>
        route.fulfill({ contentType: 'application/json', body: JSON.stringify({ success: true, message: '', data: { interfaces: [], problem, clients: [] } }) }),
      )
      await switchPage(page, '客户端设置')
      const warning = page.locator('.discovery-status .el-alert--warning')
      await warning.locator('.status-text', { hasText: problem }).waitFor()
      await screenshot(page, artifacts, 'network-settings-warning')
      await warning.locator('.network-help').click()
      await page.locator('.network-dialog').waitFor()
      await closePage(page)
    },
  },
  {
    name: 'network: copy buttons put the IP and the MAC on the clipboard; the probe shows the result in the row',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      await page.context().grantPermissions(['clipboard-read', 'clipboard-write'])
      const row = rowOf(page, '127.0.0.6')
      await row.getByRole('button', { name: '复制IP地址' }).click()
      await waitUntil(async () => (await lastToast(page))?.text === '已复制', 'the copy toast')
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '127.0.0.6')
      await row.getByRole('button', { name: '复制MAC地址' }).click()
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'A4-BB-6D-1C-2E-3F')

      // The Windows client's own port answers.
      const windows = rowOf(page, '127.0.0.5')
      await windows.locator('.probe').click()
      await windows.locator('.probe-result', { hasText: /^可连接（\d+ ms）$/ }).waitFor()
      // The WinCE client is checked on the bridge's port: whatever the answer, the row shows it.
      const probes = []
      page.on('request', (r) => r.url().includes('/probe?') && probes.push(new URL(r.url()).searchParams.get('port')))
      await row.locator('.probe').click()
      await row.locator('.probe-result').waitFor()
      assert.deepEqual(probes, ['8888'])
      await screenshot(page, artifacts, 'network-settings-probe')
      await closePage(page)
    },
  },
  {
    name: 'network: the client and device exports write UTF-8 CSV files with a BOM and the shown columns',
    async run({ bench, artifacts }) {
      const page = await openSettings(bench)
      await page.locator('.settings .export').click()
      const clients = await exportedFile(page)
      assert.match(clients.path, /\/客户端列表-\d{8}-\d{6}\.csv$/)
      assert.deepEqual([...clients.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
      const lines = clients.text.slice(1).split('\r\n')
      assert.equal(lines[0], 'MAC地址,IP地址,设备名称,操作系统,客户端版本,客户端启动时间,网卡,最后发现')
      assert.ok(lines.some((l) => l.startsWith('A4-BB-6D-1C-2E-3F,127.0.0.6,')), lines.join('\n'))
      assert.ok(lines.some((l) => l.includes(',127.0.0.5,车间1号机,Windows,')), lines.join('\n'))

      // Twelve devices: two pages of the list, all in the file.
      bench.mock.state.devices = Array.from({ length: 12 }, (_, i) => {
        const id = `63d8f2a1${String(i).padStart(16, '0')}`
        return { _id: id, id, uuid: `SN-${i}`, company_id: 'c-demo', baseInfo: { name: i === 3 ? '=1+1,"机"' : `样机${i}`, mac: i === 0 ? '02-00-00-00-00-01' : '' } }
      })
      await login(page)
      await switchPage(page, '接入设备')
      await page.locator('.devices .el-table__body tr').first().waitFor()
      await screenshot(page, artifacts, 'network-devices-list')
      await page.locator('.link-device .export').click()
      const devices = await exportedFile(page)
      assert.match(devices.path, /\/设备列表-\d{8}-\d{6}\.csv$/)
      assert.deepEqual([...devices.bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf])
      const deviceLines = devices.text.slice(1).split('\r\n').filter(Boolean)
      assert.equal(deviceLines[0], '接入状态,设备名称,序列号,MAC地址,创建时间')
      assert.equal(deviceLines.length, 13)
      const created = formatDatetime(0x63d8f2a1 * 1000)
      assert.ok(deviceLines.includes(`未接入,"'=1+1,""机""",SN-3,未知,${created}`), deviceLines.join('\n'))
      assert.ok(deviceLines.includes(`未接入,样机0,SN-0,02-00-00-00-00-01,${created}`), deviceLines.join('\n'))
      await closePage(page)
    },
  },
]
