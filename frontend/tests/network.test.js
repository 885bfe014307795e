import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import ClientSettings from '../src/pages/client-settings/ClientSettings.vue'
import LinkDevice from '../src/pages/link-device/LinkDevice.vue'
import CopyButton, { copyText } from '../src/components/CopyButton.vue'
import DiscoveryStatus from '../src/components/DiscoveryStatus.vue'
import NetworkDialog from '../src/components/NetworkDialog.vue'
import { installElement } from '../src/plugins/element.js'
import { registerGlyphs, FontAwesomeIcon } from '../src/plugins/fontawesome.js'
import { createZephalStore } from '../src/store/index.js'
import { LEAVE_GUARD, createLeaveGuard } from '../src/composables/leave-guard.js'
import { sortClients, pageOf, withDiscovery } from '../src/utils/client-list.js'
import { csvField, exportFileName, toCsv } from '../src/utils/csv.js'
import { discoveryLine, discoveryState } from '../src/utils/discovery.js'
import { relativeTime } from '../src/utils/relative-time.js'
import { formatDatetime } from '../src/utils/datetime.js'
import { discoveryStatus, exportFile, probe } from '../src/api/local-service.js'
import { toast } from '../src/utils/toast.js'
import { fakeClient, memoryStorage } from './helpers.js'

const net = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('../src/api/http.js', () => ({ http: net, loginHttp: net }))

registerGlyphs()

// Reads a CSV text as RFC 4180 does: quoted fields may hold commas, quotes and line breaks.
function parseCsv(text) {
  const rows = [[]]
  let field = ''
  let quoted = false
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]
    if (quoted) {
      if (ch === '"' && text[i + 1] === '"') (field += '"'), i++
      else if (ch === '"') quoted = false
      else field += ch
    } else if (ch === '"') quoted = true
    else if (ch === ',') rows.at(-1).push(field), (field = '')
    else if (ch === '\r' && text[i + 1] === '\n') rows.at(-1).push(field), (field = ''), rows.push([]), i++
    else field += ch
  }
  rows.pop() // after the last CRLF
  return rows
}

describe('CSV', () => {
  it.each([
    ['plain', 'plain'],
    ['车间1号机', '车间1号机'],
    ['a,b', '"a,b"'],
    ['say "hi"', '"say ""hi"""'],
    ['two\nlines', '"two\nlines"'],
    ['=SUM(A1)', "'=SUM(A1)"],
    ['+86 10', "'+86 10"],
    ['-1', "'-1"],
    ['@cmd', "'@cmd"],
    ['\tx', "'\tx"],
    ['=a,"b"', `"'=a,""b"""`], // guarded, then quoted
    ['a=b', 'a=b'],
    [undefined, ''],
    [null, ''],
    [3, '3'],
  ])('%j → %j', (value, field) => {
    expect(csvField(value)).toBe(field)
  })

  it('a table: byte-order mark, header row, CRLF rows, Chinese and awkward text round-trip', () => {
    const columns = [
      { label: '设备名称', value: (r) => r.name },
      { label: 'IP地址', value: (r) => r.ip },
    ]
    const rows = [
      { name: '车间,1号"机"', ip: '10.0.0.5' },
      { name: '第二行\r\n换行', ip: '' },
    ]
    const text = toCsv(columns, rows)
    expect(text.startsWith('\uFEFF设备名称,IP地址\r\n')).toBe(true)
    expect(Array.from(new TextEncoder().encode(text).slice(0, 3))).toEqual([0xef, 0xbb, 0xbf])
    expect(parseCsv(text.slice(1))).toEqual([['设备名称', 'IP地址'], ['车间,1号"机"', '10.0.0.5'], ['第二行\r\n换行', '']])
    expect(toCsv(columns, [])).toBe('\uFEFF设备名称,IP地址\r\n')
  })

  it('file names carry the local time', () => {
    expect(exportFileName('客户端列表', new Date(2026, 11, 15, 10, 30, 5))).toBe('客户端列表-20261215-103005.csv')
  })
})

describe('last heard', () => {
  const now = Date.parse('2026-12-15T10:00:00+08:00')
  it.each([
    ['2026-12-15T10:00:00+08:00', '刚刚'],
    ['2026-12-15T09:59:55.5+08:00', '刚刚'],
    ['2026-12-15T09:59:55+08:00', '5 秒前'],
    ['2026-12-15T01:59:01Z', '59 秒前'], // another offset, same instant scale
    ['2026-12-15T09:59:00+08:00', '1 分钟前'],
    ['2026-12-15T09:00:01+08:00', '59 分钟前'],
    ['2026-12-15T07:00:00+08:00', '3 小时前'],
    ['2026-12-13T09:00:00+08:00', '2 天前'],
    ['2026-12-15T10:00:30+08:00', '刚刚'], // the client's clock ahead
    ['', ''],
    ['not a time', ''],
  ])('%s → %j', (when, words) => {
    expect(relativeTime(when, now)).toBe(words)
  })
})

const C = (address, friendly_name, platform, version, started_on) => ({ address, friendly_name, platform, version, started_on })
const LIST = [
  C('192.168.1.10', '乙', 'windows', '1.10.0', '2026-12-15T09:00:00+08:00'),
  C('192.168.1.9', 'alpha', 'darwin', '1.9.2', '2026-12-15T08:00:00+08:00'),
  C('10.0.0.200', '', 'wince', '1.2.0', '2026-12-14T09:00:00Z'),
  C('10.0.0.3', '甲', 'linux', '', '2026-12-15T10:00:00+08:00'),
]

describe('sorting the client list', () => {
  const order = (prop, dir) => sortClients(LIST, { prop, order: dir }).map((c) => c.address)
  it.each([
    ['address', 'ascending', ['10.0.0.3', '10.0.0.200', '192.168.1.9', '192.168.1.10']], // by number, not text
    ['address', 'descending', ['192.168.1.10', '192.168.1.9', '10.0.0.200', '10.0.0.3']],
    ['version', 'ascending', ['10.0.0.200', '192.168.1.9', '192.168.1.10', '10.0.0.3']], // 1.9 < 1.10; empty last
    ['version', 'descending', ['192.168.1.10', '192.168.1.9', '10.0.0.200', '10.0.0.3']], // empty still last
    ['platform', 'ascending', ['10.0.0.3', '192.168.1.9', '10.0.0.200', '192.168.1.10']], // by shown name: Linux macOS WinCE Windows
    ['started_on', 'ascending', ['10.0.0.200', '192.168.1.9', '192.168.1.10', '10.0.0.3']], // instants, across offsets
    ['friendly_name', 'ascending', ['10.0.0.3', '192.168.1.10', '192.168.1.9', '10.0.0.200']], // Chinese by pinyin (甲 jia, 乙 yi)
    ['started_on', null, LIST.map((c) => c.address)], // sorting switched off: the list's own order
    ['mac', 'ascending', LIST.map((c) => c.address)], // not a sortable column
  ])('%s %s', (prop, dir, addresses) => {
    expect(order(prop, dir)).toEqual(addresses)
  })

  it('sorts the whole list before paging, by last heard joined on the address', () => {
    const many = Array.from({ length: 12 }, (_, i) => C(`10.0.1.${i}`, `c${i}`, 'linux'))
    const heard = many.map((c, i) => ({ address: c.address, interface: i % 2 ? 'wlan0' : 'eth0', last_seen: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString() }))
    const rows = withDiscovery(many, heard.slice(1)) // the first one was not heard yet
    expect(rows[1]).toMatchObject({ address: '10.0.1.1', interface: 'wlan0', last_seen: heard[1].last_seen })
    expect(rows[0]).toMatchObject({ interface: '', last_seen: '' })
    const newestFirst = sortClients(rows, { prop: 'last_seen', order: 'descending' })
    expect(pageOf(newestFirst, 1).map((c) => c.address)).toEqual(['10.0.1.11', '10.0.1.10', '10.0.1.9', '10.0.1.8', '10.0.1.7'])
    expect(pageOf(newestFirst, 3).map((c) => c.address)).toEqual(['10.0.1.1', '10.0.1.0'])
  })
})

describe('discovery status line', () => {
  it.each([
    [{ interfaces: [{ name: 'eth0', address: '192.168.1.5' }, { name: 'wlan0', address: '10.0.0.3' }], problem: '' }, false, '正在通过 eth0（192.168.1.5）、wlan0（10.0.0.3）发现客户端'],
    [{ interfaces: [{ name: 'eth0', address: '192.168.1.5', listening: false, clients: 2 }] }, false, '正在通过 eth0（192.168.1.5）发现客户端'],
    [{ interfaces: [], problem: '没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）' }, true, '没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）'],
    [{ interfaces: [{ name: 'eth0', address: '192.168.1.5' }], problem: '打开套接字失败' }, true, '打开套接字失败'],
    [{ interfaces: [] }, false, ''],
    [null, false, ''], // an unreadable answer
  ])('%j', (data, warning, text) => {
    expect(discoveryLine(discoveryState(data))).toEqual({ warning, text })
  })
})

const serviceReply = (data) => Promise.resolve({ data: { success: true, message: '', data } })
const serviceRefusal = (message) => Promise.resolve({ data: { success: false, message, data: null } })

describe('local service calls', () => {
  beforeEach(() => {
    net.get.mockReset()
    net.post.mockReset()
  })

  it('probe: the address and port go as parameters with the service limit; a refusal gives its message', async () => {
    net.get.mockReturnValueOnce(serviceReply({ reachable: true, ms: 3 }))
    await expect(probe('10.0.0.5', 8888)).resolves.toEqual({ reachable: true, ms: 3 })
    expect(net.get).toHaveBeenCalledWith('/probe', expect.objectContaining({ params: { address: '10.0.0.5', port: 8888 }, timeout: 20000 }))
    net.get.mockReturnValueOnce(serviceRefusal('连接超时（3 秒）'))
    await expect(probe('10.0.0.5', 10102)).rejects.toMatchObject({ reason: '连接超时（3 秒）' })
  })

  it('export: name and content go as a form; the path comes back', async () => {
    net.post.mockReturnValueOnce(serviceReply({ path: '/home/u/Downloads/a.csv' }))
    await expect(exportFile('a.csv', '\uFEFFx')).resolves.toBe('/home/u/Downloads/a.csv')
    const [url, form, options] = net.post.mock.calls[0]
    expect([url, form.get('name'), form.get('content'), options.timeout]).toEqual(['/export', 'a.csv', '\uFEFFx', 20000])
    net.post.mockReturnValueOnce(serviceRefusal('磁盘已满'))
    await expect(exportFile('a.csv', 'x')).rejects.toMatchObject({ reason: '磁盘已满' })
  })

  it('discovery status: a refusal rejects, odd members are dropped', async () => {
    net.get.mockReturnValueOnce(serviceReply({ interfaces: [{ name: 'eth0', address: '1.2.3.4' }, 7], clients: 'x' }))
    await expect(discoveryStatus()).resolves.toEqual({ interfaces: [{ name: 'eth0', address: '1.2.3.4' }], problem: '', clients: [] })
    net.get.mockReturnValueOnce(serviceRefusal(''))
    await expect(discoveryStatus()).rejects.toBeTruthy()
  })
})

describe('copy', () => {
  afterEach(() => {
    vi.restoreAllMocks()
    delete navigator.clipboard
    delete document.execCommand
  })

  it('uses the clipboard when the runtime has one, else the copy command on a hidden field', async () => {
    const writeText = vi.fn(() => Promise.resolve())
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true })
    await expect(copyText('02-5A-7F-00-00-05')).resolves.toBe(true)
    expect(writeText).toHaveBeenCalledWith('02-5A-7F-00-00-05')

    writeText.mockReturnValueOnce(Promise.reject(new Error('NotAllowedError')))
    let selected
    document.execCommand = vi.fn(() => {
      selected = document.activeElement?.value ?? document.querySelector('textarea')?.value
      return true
    })
    await expect(copyText('10.0.0.5')).resolves.toBe(true)
    expect(document.execCommand).toHaveBeenCalledWith('copy')
    expect(selected).toBe('10.0.0.5')
    expect(document.querySelector('textarea')).toBeNull() // the field is gone again
  })

  it('says 已复制, or that it failed', async () => {
    const success = vi.spyOn(toast, 'success').mockImplementation(() => {})
    const error = vi.spyOn(toast, 'error').mockImplementation(() => {})
    document.execCommand = vi.fn(() => false)
    const button = mount(CopyButton, { props: { text: 'x', label: '复制IP地址' } })
    expect(button.attributes('aria-label')).toBe('复制IP地址')
    await button.trigger('click')
    await flushPromises()
    expect(error).toHaveBeenCalledWith('复制失败')
    document.execCommand = vi.fn(() => true)
    await button.trigger('click')
    await flushPromises()
    expect(success).toHaveBeenCalledWith('已复制')
  })
})

// The settings page over a store holding `clients`, with `status` for the service's answer.
async function mountSettings(clients, status) {
  const store = createZephalStore({ storage: memoryStorage(), client: fakeClient(), fetchStatus: status })
  store.state.zephal.discovered = clients
  const page = mount(ClientSettings, {
    global: {
      plugins: [{ install: installElement }, store],
      components: { 'font-awesome-icon': FontAwesomeIcon },
      provide: { [LEAVE_GUARD]: createLeaveGuard() },
      stubs: { transition: false },
    },
    attachTo: document.body,
  })
  await flushPromises()
  return { page, store }
}

const cellsOf = (page) => page.findAll('.clients .el-table__body tr').map((tr) => tr.findAll('td').map((td) => td.text()))

describe('settings page: network', { timeout: 30000 }, () => {
  let toasts
  beforeEach(() => {
    net.get.mockReset()
    net.post.mockReset()
    toasts = { error: vi.spyOn(toast, 'error').mockImplementation(() => {}), success: vi.spyOn(toast, 'success').mockImplementation(() => {}) }
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.useRealTimers()
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('the status line, the interface and last-heard columns, asked again with each discovery poll', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(Date.parse('2026-12-15T10:00:10+08:00'))
    const answers = [
      { interfaces: [{ name: 'eth0', address: '192.168.1.5' }, { name: 'wlan0', address: '10.0.0.3' }], problem: '', clients: [{ address: '10.0.0.5', interface: 'wlan0', last_seen: '2026-12-15T10:00:08+08:00' }] },
      { interfaces: [], problem: '没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）', clients: [{ address: '10.0.0.5', interface: 'wlan0', last_seen: '2026-12-15T10:00:08+08:00' }] },
    ]
    const status = vi.fn(() => Promise.resolve(discoveryState(answers[Math.min(status.mock.calls.length - 1, 1)])))
    const { page, store } = await mountSettings([{ mac: '025a7f000005', address: '10.0.0.5', friendly_name: 'A', platform: 'windows' }], status)
    expect(page.find('.discovery-status').text()).toBe('正在通过 eth0（192.168.1.5）、wlan0（10.0.0.3）发现客户端')
    expect(page.find('.status-warning').exists()).toBe(false)
    const headers = page.findAll('.clients thead th').map((th) => th.text())
    expect(headers).toEqual(['MAC地址', 'IP地址', '设备名称', '操作系统', '客户端版本', '客户端启动时间', '网卡', '最后发现', '检测连接'])
    expect(cellsOf(page)[0].slice(6, 8)).toEqual(['wlan0', '刚刚'])

    vi.setSystemTime(Date.parse('2026-12-15T10:01:10+08:00'))
    store.commit('ZEPHAL_UPDATE_DISCOVERY_LIST')
    await flushPromises()
    expect(status).toHaveBeenCalledTimes(2)
    expect(cellsOf(page)[0][7]).toBe('1 分钟前')
    const warning = page.find('.status-warning')
    expect(warning.text()).toContain('没有可用于发现客户端的网卡（需要已连接、支持组播的 IPv4 网卡）')
    await warning.find('.network-help').trigger('click')
    expect(page.findComponent(DiscoveryStatus).findComponent(NetworkDialog).props('modelValue')).toBe(true)
  })

  it('sorting a column orders every page; the probe checks the configured port, one at a time per row', async () => {
    const clients = Array.from({ length: 7 }, (_, i) => ({ mac: `0000000000${i}${i}`, address: `10.0.0.${i + 1}`, friendly_name: `c${i}`, platform: i === 0 ? 'wince' : 'linux' }))
    const { page } = await mountSettings(clients, () => new Promise(() => {}))
    const addresses = () => cellsOf(page).map((cells) => cells[1])
    expect(addresses()).toEqual(['10.0.0.1', '10.0.0.2', '10.0.0.3', '10.0.0.4', '10.0.0.5'])
    const ipHeader = page.findAll('.clients thead th')[1]
    await ipHeader.find('.sort-caret.descending').trigger('click')
    await flushPromises()
    expect(addresses()).toEqual(['10.0.0.7', '10.0.0.6', '10.0.0.5', '10.0.0.4', '10.0.0.3'])

    let answer
    net.get.mockImplementation(() => new Promise((resolve) => (answer = resolve)))
    const row = () => page.findAll('.clients .el-table__body tr').find((tr) => tr.text().includes('10.0.0.5'))
    await row().find('.probe').trigger('click')
    await row().find('.probe').trigger('click')
    expect(net.get).toHaveBeenCalledTimes(1)
    expect(net.get.mock.calls[0][1].params).toEqual({ address: '10.0.0.5', port: 10102 })
    expect(row().find('.probe').classes()).toContain('is-loading')
    answer({ data: { success: true, message: '', data: { reachable: true, ms: 3 } } })
    await flushPromises()
    expect(row().find('.probe-result').text()).toBe('可连接（3 ms）')

    net.get.mockReturnValueOnce(serviceRefusal('连接被拒绝'))
    await ipHeader.find('.sort-caret.ascending').trigger('click')
    await flushPromises()
    const wince = page.findAll('.clients .el-table__body tr')[0]
    await wince.find('.probe').trigger('click')
    await flushPromises()
    expect(net.get.mock.calls[1][1].params).toEqual({ address: '10.0.0.1', port: 8888 })
    expect(page.findAll('.clients .el-table__body tr')[0].find('.probe-result').text()).toBe('连接被拒绝')
  })

  it('export: the listed clients of every page in the shown order and columns; the path or the reason', async () => {
    const clients = Array.from({ length: 6 }, (_, i) => ({ mac: `a4bb6d1c2e3${i}`, address: `10.0.0.${i + 1}`, friendly_name: i === 2 ? '=车间,"3"' : `机${i}`, platform: 'windows', version: '1.0', started_on: '2026-12-15T08:00:00+08:00' }))
    const { page } = await mountSettings(clients, () => Promise.resolve(discoveryState({ interfaces: [], clients: [{ address: '10.0.0.2', interface: 'eth0', last_seen: new Date().toISOString() }] })))
    await page.findAll('.clients thead th')[1].find('.sort-caret.descending').trigger('click')
    net.post.mockReturnValueOnce(serviceReply({ path: '/home/u/Downloads/客户端列表-1.csv' }))
    await page.find('.export').trigger('click')
    await flushPromises()
    const form = net.post.mock.calls[0][1]
    expect(form.get('name')).toMatch(/^客户端列表-\d{8}-\d{6}\.csv$/)
    const rows = parseCsv(form.get('content').slice(1))
    expect(rows[0]).toEqual(['MAC地址', 'IP地址', '设备名称', '操作系统', '客户端版本', '客户端启动时间', '网卡', '最后发现'])
    expect(rows.slice(1).map((r) => r[1])).toEqual(['10.0.0.6', '10.0.0.5', '10.0.0.4', '10.0.0.3', '10.0.0.2', '10.0.0.1'])
    expect(rows[4]).toEqual(['A4-BB-6D-1C-2E-32', '10.0.0.3', '\'=车间,"3"', 'Windows', '1.0', formatDatetime('2026-12-15T08:00:00+08:00'), '', ''])
    expect(rows[5].slice(6)).toEqual(['eth0', '刚刚'])
    expect(toasts.success).toHaveBeenCalledWith('已导出到 /home/u/Downloads/客户端列表-1.csv')

    net.post.mockReturnValueOnce(serviceRefusal('无法写入下载目录'))
    await page.find('.export').trigger('click')
    await flushPromises()
    expect(toasts.error).toHaveBeenCalledWith('导出失败', '无法写入下载目录')
  })
})

describe('device page: export', { timeout: 30000 }, () => {
  afterEach(() => {
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('every device of the filter, page after page, with the columns shown; a failed page says why', async () => {
    net.get.mockReset()
    net.post.mockReset()
    const toasts = { error: vi.spyOn(toast, 'error').mockImplementation(() => {}), success: vi.spyOn(toast, 'success').mockImplementation(() => {}) }
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const devices = Array.from({ length: 23 }, (_, i) => ({
      id: '63d8f2a1000000000000' + String(i).padStart(4, '0'),
      uuid: `SN-${i}`,
      baseInfo: { name: i === 4 ? '-1+1' : `样机${i}`, mac: i % 2 ? '' : `02-00-00-00-00-${String(i).padStart(2, '0')}` },
      last_online_date: i === 0 ? 1700000000000 : undefined,
    }))
    let failAtSkip = -1
    net.get.mockImplementation((url, { params }) => {
      const [, , , limit, skip] = JSON.parse(params.params)
      if (skip === failAtSkip) return Promise.resolve({ data: { success: false, message: '查询失败' } })
      return Promise.resolve({ data: { success: true, data: { data: devices.slice(skip, skip + limit), recordsTotal: devices.length } } })
    })
    const store = createZephalStore({ storage: memoryStorage(), client: fakeClient() })
    store.commit('CORVANE_LOGIN', { user_id: 'u', access_token: 'a', refresh_token: 'r' })
    store.commit('CORVANE_UPDATE_USER_INFO', { company: { token: 't' }, deviceQuery: { company_id: 'c' } })
    const page = mount(LinkDevice, {
      attachTo: document.body,
      global: { plugins: [{ install: installElement }, store], components: { 'font-awesome-icon': FontAwesomeIcon }, stubs: { transition: false } },
    })
    await flushPromises()
    expect(page.findAll('.devices .el-table__body tr')[0].findAll('.copy-button').map((b) => b.attributes('aria-label'))).toEqual(['复制序列号', '复制MAC地址'])
    net.get.mockClear()
    net.post.mockReturnValueOnce(serviceReply({ path: '/home/u/Downloads/设备列表-1.csv' }))
    await page.find('.export').trigger('click')
    await flushPromises()
    expect(net.get.mock.calls.map(([, { params }]) => JSON.parse(params.params)[4])).toEqual([0, 10, 20])
    const form = net.post.mock.calls[0][1]
    expect(form.get('name')).toMatch(/^设备列表-\d{8}-\d{6}\.csv$/)
    const rows = parseCsv(form.get('content').slice(1))
    expect(rows[0]).toEqual(['接入状态', '设备名称', '序列号', 'MAC地址', '创建时间'])
    expect(rows.length).toBe(24)
    expect(rows[1].slice(0, 4)).toEqual(['已接入', '样机0', 'SN-0', '02-00-00-00-00-00'])
    expect(rows[2].slice(0, 4)).toEqual(['未接入', '样机1', 'SN-1', '未知'])
    expect(rows[5][1]).toBe("'-1+1")
    expect(rows[1][4]).toBe(formatDatetime(0x63d8f2a1 * 1000))
    expect(toasts.success).toHaveBeenCalledWith('已导出到 /home/u/Downloads/设备列表-1.csv')

    failAtSkip = 10
    await page.find('.export').trigger('click')
    await flushPromises()
    expect(net.post).toHaveBeenCalledTimes(1)
    expect(toasts.error).toHaveBeenCalledWith('导出失败', '查询失败')
  })
})
