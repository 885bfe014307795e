import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { ref } from 'vue'
import ClientSettings from '../src/pages/client-settings/ClientSettings.vue'
import HeaderClientSettings from '../src/pages/client-settings/HeaderClientSettings.vue'
import { installElement } from '../src/plugins/element.js'
import { registerGlyphs, FontAwesomeIcon } from '../src/plugins/fontawesome.js'
import { createZephalStore } from '../src/store/index.js'
import { emptyDesktopRecord, emptyWinCERecord, twoGatewayWarning } from '../src/utils/config-records.js'
import { filterClients, pageCount, pageOf } from '../src/utils/client-list.js'
import { usePagedList } from '../src/composables/paged-list.js'
import { fakeClient, memoryStorage } from './helpers.js'

const net = vi.hoisted(() => ({ get: vi.fn(), post: vi.fn() }))
vi.mock('../src/api/http.js', () => ({ http: net, loginHttp: net }))

registerGlyphs()

const CLIENTS = [
  { mac: '02-5A-7F-00-00-05', address: '10.0.0.5', friendly_name: '车间1号机', platform: 'windows' },
  { mac: 'a4bb6d1c2e3f', address: '10.0.0.6', friendly_name: 'Line-CE', platform: 'wince' },
  { mac: '0c4de9aa0001', address: '192.168.1.7', friendly_name: 'Mac Mini', platform: 'darwin' },
  { address: '192.168.1.8', platform: 'linux' },
]

describe('client list filter', () => {
  it.each([
    ['', [0, 1, 2, 3]],
    ['a4-bb-6d', [1]], // MAC display form, lower case
    ['A4-BB', [1]],
    ['a4bb', []], // the display form has hyphens
    ['192.168', [2, 3]],
    ['lin', [1, 3]], // name "Line-CE" and platform "linux"
    ['车间', [0]],
    ['darwin', [2]],
    ['macos', []], // the shown name is not searched
    ['WINCE', [1]],
    ['未知', []],
  ])('%j keeps %j', (search, kept) => {
    expect(filterClients(CLIENTS, search)).toEqual(kept.map((i) => CLIENTS[i]))
  })
})

describe('client list paging', () => {
  it('cuts twelve clients into 5/5/2 and shows the last page for a page past the end', () => {
    const list = Array.from({ length: 12 }, (_, i) => ({ address: `10.0.0.${i}` }))
    expect(pageCount(list.length)).toBe(3)
    expect([1, 2, 3].map((p) => pageOf(list, p).length)).toEqual([5, 5, 2])
    expect(pageOf(list, 2)[0]).toBe(list[5])
    expect(pageOf(list, 7)).toEqual(list.slice(10))
    expect(pageOf([], 3)).toEqual([])
  })

  it('a table keeps the chosen page: the last page while the list is shorter, the chosen one once it grows back', () => {
    const clients = (n) => Array.from({ length: n }, (_, i) => ({ address: `10.0.0.${i}` }))
    const list = ref(clients(12))
    const { page, shownPage, rows, pager } = usePagedList(list)
    expect([shownPage.value, rows.value.length]).toEqual([1, 5])
    expect(pager.value).toEqual({ total: 12, pageSize: 5, currentPage: 1 })
    page.value = 3
    expect([shownPage.value, rows.value.length]).toEqual([3, 2])
    list.value = clients(6)
    expect([shownPage.value, rows.value]).toEqual([2, list.value.slice(5)])
    expect(pager.value).toEqual({ total: 6, pageSize: 5, currentPage: 2 })
    list.value = []
    expect([shownPage.value, rows.value]).toEqual([1, []])
    list.value = clients(11)
    expect([shownPage.value, rows.value]).toEqual([3, list.value.slice(10)])
  })
})

describe('two-gateway warning', () => {
  const r = (t0, g0, t1, g1) => ({ nic0_network_type: t0, nic0_gateway: g0, nic1_network_type: t1, nic1_gateway: g1 })
  it.each([
    ['both dhcp, both gateways', r('dhcp', '10.0.0.1', 'dhcp', '10.0.1.1'), false],
    ['#0 dhcp, gateway on #1', r('dhcp', '', 'static', '10.0.1.1'), true],
    ['#1 dhcp, gateway on #0', r('static', '10.0.0.1', 'dhcp', ''), true],
    ['both static, both gateways', r('static', '10.0.0.1', 'static', '10.0.1.1'), true],
    ['one static gateway, other type empty', r('static', '10.0.0.1', '', ''), false],
    ['both types empty, both gateways', r('', '10.0.0.1', '', '10.0.1.1'), true],
    ['#0 dhcp, no gateways', r('dhcp', '', 'static', ''), false],
  ])('%s', (_, record, shown) => {
    expect(twoGatewayWarning(record)).toBe(shown)
  })
})

// The page with its header, over a store holding `clients`.
function mountPage(clients) {
  const store = createZephalStore({ storage: memoryStorage(), client: fakeClient() })
  store.state.zephal.discovered = clients
  const global = {
    plugins: [{ install: installElement }, store],
    components: { 'font-awesome-icon': FontAwesomeIcon },
  }
  const header = mount(HeaderClientSettings, { global: { ...global, stubs: { LoginButton: true } }, attachTo: document.body })
  const page = mount(ClientSettings, { global, attachTo: document.body })
  return { page, header, store }
}

async function mountSettled(clients) {
  const mounted = mountPage(clients)
  await flushPromises()
  await new Promise((r) => setTimeout(r, 0))
  return mounted
}

const answer = (data) => Promise.resolve({ data })
const sentPayload = (call) => JSON.parse(new URLSearchParams(call[1].toString()).get('payload'))

async function choose(page, mac) {
  await page.findAll('.mac-link').find((a) => a.text() === mac).trigger('click')
  await flushPromises()
}

// Mounting the toolkit's table and forms in jsdom is slow on a busy machine.
describe('write-back of the records', { timeout: 30000 }, () => {
  beforeEach(() => {
    net.get.mockReset()
    net.post.mockReset()
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('desktop: untouched members keep their type, edited text goes back as text, unknown nested members unchanged', async () => {
    const record = emptyDesktopRecord()
    record.vnc.port = 5900
    record.client.offline_cache_limit = 1024
    record.client.encoding = 'gbk'
    record.canbus.extra = { deep: [1, { x: null }] }
    record.plugins = { modbus: { enabled: true, baud: 9600 } }
    net.get.mockReturnValue(answer({ success: true, data: JSON.stringify(record) }))
    net.post.mockReturnValue(answer({ success: true }))
    const { page, store } = await mountSettled([{ ...CLIENTS[2] }])

    await choose(page, '0C-4D-E9-AA-00-01')
    expect(net.get).toHaveBeenCalledWith('http://192.168.1.7:10102/get_config', expect.objectContaining({ timeout: 10000 }))
    expect(store.getters.page_settings_selected_device).toBe('0C-4D-E9-AA-00-01')

    // Save untouched first: the record goes back exactly as it came.
    await page.find('.save').trigger('click')
    await flushPromises()
    expect(net.post.mock.calls[0][0]).toBe('http://192.168.1.7:10102/update_config')
    expect(net.post.mock.calls[0][2].headers['Content-Type']).toBe('application/x-www-form-urlencoded;charset=utf-8')
    expect(sentPayload(net.post.mock.calls[0])).toEqual(record)
    expect(store.getters.page_settings_selected_device).toBe('')

    // Choose again, edit the VNC port and tick a box.
    await choose(page, '0C-4D-E9-AA-00-01')
    await page.find('.vnc-port input').setValue('5901')
    await page.find('.message_queue-use_ssl input').setValue(true)
    await page.find('.save').trigger('click')
    await flushPromises()
    const sent = sentPayload(net.post.mock.calls[1])
    expect(sent.vnc.port).toBe('5901')
    expect(sent.message_queue.use_ssl).toBe(true)
    expect(sent).toEqual({ ...record, vnc: { ...record.vnc, port: '5901' }, message_queue: { ...record.message_queue, use_ssl: true } })
  })

  it('WinCE: ticking writes 1, a disabled field keeps its typed value, a failed save keeps the edits, the header link empties the form', async () => {
    const record = { ...emptyWinCERecord(), loglevel: 2, managed_nic0: 0, nic0_network_type: 'static', vendor_key: { a: 1 } }
    net.get.mockReturnValue(answer({ success: true, data: record }))
    net.post.mockReturnValueOnce(answer({ success: false, message: 'no' }))
    const { page, header } = await mountSettled([{ ...CLIENTS[1] }])
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {})

    await choose(page, 'A4-BB-6D-1C-2E-3F')
    expect(net.get).toHaveBeenCalledWith('/get_config?address=10.0.0.6', expect.objectContaining({ timeout: 20000 }))
    expect(header.find('.device').text()).toBe('A4-BB-6D-1C-2E-3F')
    await page.find('.uuid input').setValue('SN-1')
    await page.find('.managed0 input').setValue(true)
    expect(page.find('.ip_address0 input').element.disabled).toBe(false)
    await page.find('.ip_address0 input').setValue('10.1.1.2')
    await page.find('.managed0 input').setValue(false)
    expect(page.find('.ip_address0 input').element.disabled).toBe(true)

    await page.find('.save').trigger('click')
    await flushPromises()
    expect(net.post.mock.calls[0][0]).toBe('/update_config?address=10.0.0.6')
    expect(sentPayload(net.post.mock.calls[0])).toEqual({
      ...record,
      uuid: 'SN-1',
      managed_nic0: 0,
      nic0_ip_address: '10.1.1.2',
    })
    expect(consoleError).toHaveBeenCalled()
    // Still on the form, with the edits.
    expect(page.find('.uuid input').element.value).toBe('SN-1')

    await page.find('.managed0 input').setValue(true)
    net.post.mockReturnValueOnce(answer({ success: true }))
    await page.find('.save').trigger('click')
    await flushPromises()
    expect(sentPayload(net.post.mock.calls[1]).managed_nic0).toBe(1)
    expect(page.find('.wince-form').exists()).toBe(false)

    // Chosen again, edited, left by the header link: the next choice starts from the
    // freshly read record on the first tab.
    await choose(page, 'A4-BB-6D-1C-2E-3F')
    await page.find('.wince-form .el-tabs__item:nth-child(3)').trigger('click')
    await page.find('.program0 input').setValue('x.exe')
    await header.find('.back').trigger('click')
    await flushPromises()
    expect(page.find('.clients').exists()).toBe(true)
    net.get.mockReturnValue(answer({ success: true, data: { uuid: 'fresh' } }))
    await choose(page, 'A4-BB-6D-1C-2E-3F')
    expect(page.find('.uuid input').element.value).toBe('fresh')
    expect(page.find('.uuid input').isVisible()).toBe(true)
    consoleError.mockRestore()
  })

  it.each([
    ['a WinCE answer without data', CLIENTS[1], { success: true, data: null }],
    ['a desktop answer that is not a record', CLIENTS[0], { success: true, data: '[1,2]' }],
    ['a refusal', CLIENTS[0], { success: false, data: '{}' }],
  ])('%s stays on the list', async (_, client, reply) => {
    net.get.mockReturnValue(answer(reply))
    const { page, store } = await mountSettled([{ ...client }])
    vi.spyOn(console, 'error').mockImplementation(() => {})
    await page.find('.mac-link').trigger('click')
    await flushPromises()
    expect(store.getters.page_settings_selected_device).toBe('')
    expect(page.find('.clients').exists()).toBe(true)
    expect(document.body.textContent).toContain('获取设备配置失败')
    vi.restoreAllMocks()
  })
})
