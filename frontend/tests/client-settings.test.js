import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { ref } from 'vue'
import { AxiosError } from 'axios'
import ClientSettings from '../src/pages/client-settings/ClientSettings.vue'
import HeaderClientSettings from '../src/pages/client-settings/HeaderClientSettings.vue'
import LocateDialog from '../src/pages/client-settings/LocateDialog.vue'
import NetworkDialog from '../src/components/NetworkDialog.vue'
import TableEmpty from '../src/components/TableEmpty.vue'
import { installElement } from '../src/plugins/element.js'
import { registerGlyphs, FontAwesomeIcon } from '../src/plugins/fontawesome.js'
import { createZephalStore } from '../src/store/index.js'
import { emptyDesktopRecord, emptyWinCERecord, twoGatewayWarning } from '../src/utils/config-records.js'
import { filterClients, pageCount, pageOf } from '../src/utils/client-list.js'
import { usePagedList } from '../src/composables/paged-list.js'
import { LEAVE_GUARD, createLeaveGuard } from '../src/composables/leave-guard.js'
import { toast } from '../src/utils/toast.js'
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

// The page with its header, over a store holding `clients`, both under one leave guard as
// the shell provides it.
// `status` stands for the service's discovery status (none known by default).
function mountPage(clients, status = () => new Promise(() => {})) {
  const store = createZephalStore({ storage: memoryStorage(), client: fakeClient(), fetchStatus: status })
  store.state.zephal.discovered = clients
  const guard = createLeaveGuard()
  const global = {
    plugins: [{ install: installElement }, store],
    components: { 'font-awesome-icon': FontAwesomeIcon },
    provide: { [LEAVE_GUARD]: guard },
  }
  const header = mount(HeaderClientSettings, { global: { ...global, stubs: { LoginButton: true } }, attachTo: document.body })
  // Dialogs say they close as their transition begins.
  const page = mount(ClientSettings, { global: { ...global, stubs: { transition: false } }, attachTo: document.body })
  return { page, header, store, guard }
}

async function mountSettled(clients, status) {
  const mounted = mountPage(clients, status)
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
    await clickText('.unsaved-confirm button', '放弃修改')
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

// Requests that stay open until the test answers them. Like a client that answers anyway,
// they ignore the abort: the page itself must drop what it no longer waits for.
function holdRequests(mock) {
  const held = []
  mock.mockImplementation((url, ...rest) => {
    const request = { url, signal: rest.at(-1).signal }
    request.promise = new Promise((resolve, reject) => {
      request.answer = (data) => resolve({ data })
      request.fail = reject
    })
    held.push(request)
    return request.promise
  })
  return held
}

const desktopReply = (name) => ({ success: true, data: JSON.stringify({ ...emptyDesktopRecord(), client: { friendly_name: name } }) })
const body = (selector) => document.body.querySelector(selector)
const rowOf = (page, mac) => page.findAll('.clients .el-table__body tr').find((tr) => tr.find('.mac-link').text() === mac)

function type(input, text) {
  input.value = text
  input.dispatchEvent(new Event('input'))
}

async function press(el, key) {
  el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }))
  await flushPromises()
}

// The last match: a box or dialog closed before may still be fading out.
async function clickText(selector, text) {
  ;[...document.body.querySelectorAll(selector)].findLast((b) => b.textContent.trim() === text).click()
  await flushPromises()
}

describe('calls under way', { timeout: 30000 }, () => {
  let toasts
  beforeEach(() => {
    net.get.mockReset()
    net.post.mockReset()
    toasts = { error: vi.spyOn(toast, 'error'), success: vi.spyOn(toast, 'success') }
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })
  afterEach(() => {
    vi.restoreAllMocks()
    document.body.innerHTML = ''
  })

  it('the latest choice wins: its row spins, a second click on it sends nothing, older answers never apply', async () => {
    const held = holdRequests(net.get)
    const { page, store } = await mountSettled([{ ...CLIENTS[0] }, { ...CLIENTS[2] }])
    const busy = () => page.find('.clients').attributes('aria-busy')
    expect(busy()).toBe('false')

    await choose(page, '02-5A-7F-00-00-05')
    await choose(page, '02-5A-7F-00-00-05')
    expect(held).toHaveLength(1)
    expect(rowOf(page, '02-5A-7F-00-00-05').find('.reading.is-loading').exists()).toBe(true)
    expect(busy()).toBe('true')

    await choose(page, '0C-4D-E9-AA-00-01')
    expect(held.map((r) => [r.url, r.signal.aborted])).toEqual([
      ['http://10.0.0.5:10102/get_config', true],
      ['http://192.168.1.7:10102/get_config', false],
    ])
    expect(page.findAll('.reading')).toHaveLength(1)
    expect(rowOf(page, '0C-4D-E9-AA-00-01').find('.reading').exists()).toBe(true)

    held[1].answer(desktopReply('Mac Mini'))
    await flushPromises()
    expect(store.getters.page_settings_selected_device).toBe('0C-4D-E9-AA-00-01')
    await page.find('.friendly-name input').setValue('edited')

    // The superseded read answers late, either way: the open form and its edits stay.
    held[0].answer(desktopReply('slow one'))
    await flushPromises()
    expect(store.getters.page_settings_selected_device).toBe('0C-4D-E9-AA-00-01')
    expect(page.find('.friendly-name input').element.value).toBe('edited')
    expect(toasts.error).not.toHaveBeenCalled()
  })

  it('a superseded read that fails says nothing; the current one says why', async () => {
    const held = holdRequests(net.get)
    const { page } = await mountSettled([{ ...CLIENTS[0] }, { ...CLIENTS[2] }])
    await choose(page, '02-5A-7F-00-00-05')
    await choose(page, '0C-4D-E9-AA-00-01')
    held[0].fail(new AxiosError('timeout of 10000ms exceeded', 'ECONNABORTED'))
    await flushPromises()
    expect(toasts.error).not.toHaveBeenCalled()
    held[1].fail(new AxiosError('Network Error', 'ERR_NETWORK'))
    await flushPromises()
    expect(toasts.error.mock.calls).toEqual([['获取设备配置失败', '无法连接客户端 192.168.1.7:10102']])
    expect(page.find('.reading').exists()).toBe(false)
    expect(page.find('.clients').attributes('aria-busy')).toBe('false')
  })

  it('locating: Enter confirms, 确定 spins and sends once, closing drops the read, a failure keeps the dialog and the address', async () => {
    const held = holdRequests(net.get)
    const { page, store } = await mountSettled([])
    const dialog = page.findComponent(LocateDialog)
    const address = () => body('.locate-dialog .address input')
    const confirm = () => body('.locate-dialog .confirm')

    await page.find('.locate').trigger('click')
    await flushPromises()
    type(address(), '10.9.9.9')
    await press(address(), 'Enter')
    await press(address(), 'Enter')
    confirm().click()
    await flushPromises()
    expect(held.map((r) => r.url)).toEqual(['http://10.9.9.9:10102/get_config'])
    expect(confirm().classList).toContain('is-loading')
    expect(body('.locate-dialog .locate-body').getAttribute('aria-busy')).toBe('true')

    // Closed while waiting: the request is aborted, and its answer opens nothing.
    await clickText('.locate-dialog button', '取消')
    expect(dialog.vm.visible).toBe(false)
    expect(held[0].signal.aborted).toBe(true)
    held[0].answer(desktopReply('late'))
    await flushPromises()
    expect(store.getters.page_settings_selected_device).toBe('')

    await page.find('.locate').trigger('click')
    await flushPromises()
    expect(address().value).toBe('')
    type(address(), '10.9.9.8')
    confirm().click()
    await flushPromises()
    held[1].fail(new AxiosError('Network Error', 'ERR_NETWORK'))
    await flushPromises()
    expect(toasts.error.mock.calls).toEqual([['获取设备配置失败', '无法连接客户端 10.9.9.8:10102']])
    expect([dialog.vm.visible, address().value, confirm().classList.contains('is-loading')]).toEqual([true, '10.9.9.8', false])

    confirm().click()
    await flushPromises()
    held[2].answer(desktopReply('found'))
    await flushPromises()
    expect(dialog.vm.visible).toBe(false)
    expect(store.getters.page_settings_selected_device).toBe('10.9.9.8')
    expect(page.find('.friendly-name input').element.value).toBe('found')
  })

  it('saving: the button spins and sends once; a form left meanwhile ignores the answer', async () => {
    net.get.mockImplementation((url) => answer(desktopReply(url.includes('10.0.0.5') ? 'A' : 'B')))
    const saves = holdRequests(net.post)
    const { page, header, store } = await mountSettled([{ ...CLIENTS[0] }, { ...CLIENTS[2] }])

    await choose(page, '02-5A-7F-00-00-05')
    await page.find('.save').trigger('click')
    await page.find('.save').trigger('click')
    expect(saves).toHaveLength(1)
    expect(page.find('.save').classes()).toContain('is-loading')
    saves[0].fail(new AxiosError('bad status', 'ERR_BAD_RESPONSE', null, null, { status: 500 }))
    await flushPromises()
    expect(toasts.error.mock.calls).toEqual([['配置下发失败', '客户端返回 HTTP 500']])
    expect(page.find('.save').classes()).not.toContain('is-loading')

    // Saved again, and left for another client before the answer: that form stays.
    await page.find('.save').trigger('click')
    await header.find('.back').trigger('click')
    await flushPromises()
    expect(saves[1].signal.aborted).toBe(true)
    await choose(page, '0C-4D-E9-AA-00-01')
    saves[1].answer({ success: true })
    await flushPromises()
    expect(store.getters.page_settings_selected_device).toBe('0C-4D-E9-AA-00-01')
    expect(toasts.success).not.toHaveBeenCalled()

    await page.find('.save').trigger('click')
    saves[2].answer({ success: false, message: '保存失败：磁盘只读' })
    await flushPromises()
    expect(toasts.error.mock.calls[1]).toEqual(['配置下发失败', '保存失败：磁盘只读'])
  })
})

describe('unsaved edits', { timeout: 30000 }, () => {
  beforeEach(() => {
    net.get.mockReset()
    net.post.mockReset()
  })
  afterEach(() => {
    document.body.innerHTML = ''
  })

  const confirmBox = () => body('.unsaved-confirm')

  it('the header link asks only when the record differs from what was read; 取消 keeps the form, 放弃修改 leaves it', async () => {
    const record = { ...emptyWinCERecord(), uuid: 'SN-1', port: 9883 }
    net.get.mockReturnValue(answer({ success: true, data: record }))
    const { page, header, store, guard } = await mountSettled([{ ...CLIENTS[1] }])
    const back = async () => {
      await header.find('.back').trigger('click')
      await flushPromises()
    }
    const selected = () => store.getters.page_settings_selected_device

    // Untouched, or edited and put back: nothing to lose, no question.
    await choose(page, 'A4-BB-6D-1C-2E-3F')
    expect(guard.mayLeave()).toBe(true)
    await page.find('.uuid input').setValue('SN-2')
    await page.find('.uuid input').setValue('SN-1')
    expect(guard.mayLeave()).toBe(true)
    await back()
    expect([selected(), confirmBox()]).toEqual(['', null])

    await choose(page, 'A4-BB-6D-1C-2E-3F')
    await page.find('.server-port input').setValue('9884')
    await back()
    expect(confirmBox().textContent).toContain('有未保存的修改，确定放弃吗？')
    await clickText('.unsaved-confirm button', '取消')
    expect(selected()).toBe('A4-BB-6D-1C-2E-3F')
    expect(page.find('.server-port input').element.value).toBe('9884')

    await back()
    await clickText('.unsaved-confirm button', '放弃修改')
    expect(selected()).toBe('')
    expect(page.find('.clients').exists()).toBe(true)
  })

  it('after a successful save nothing is left to ask about', async () => {
    net.get.mockReturnValue(answer(desktopReply('A')))
    net.post.mockReturnValue(answer({ success: true }))
    const { page, guard } = await mountSettled([{ ...CLIENTS[0] }])
    await choose(page, '02-5A-7F-00-00-05')
    await page.find('.friendly-name input').setValue('B')
    expect(guard.mayLeave()).toBeInstanceOf(Promise)
    await page.find('.save').trigger('click')
    await flushPromises()
    expect(guard.mayLeave()).toBe(true)
  })
})

describe('empty list views', { timeout: 30000 }, () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it('the settings list says what is missing, logged in or not: no client heard, or none matching', async () => {
    const { page, store } = await mountSettled([])
    for (const loggedIn of [false, true]) {
      store.state.corvane.logged_in = loggedIn
      await flushPromises()
      expect(page.find('.empty .empty-text').text()).toBe('未发现客户端')
      expect(page.find('.empty-hint').text()).toContain('请确认客户端已启动并与本机处于同一局域网')
      expect(page.find('.go-login').exists()).toBe(false)
    }
    await page.find('.network-help').trigger('click')
    await flushPromises()
    expect(page.findAllComponents(NetworkDialog).map((d) => d.props('modelValue'))).toContain(true)

    store.state.zephal.discovered = [{ ...CLIENTS[0] }]
    await page.find('.search input').setValue('zzz')
    await page.find('.search input').trigger('keyup', { key: 'Enter' })
    expect(page.find('.empty .empty-text').text()).toBe('没有与“zzz”匹配的客户端')
    expect(page.find('.empty-hint').exists()).toBe(false)
  })

  it.each([
    [false, '未登录Corvane'],
    [true, '未有设备记录'],
  ])('without a text of its own (the device list), logged in %s: %s', async (loggedIn, text) => {
    const store = createZephalStore({ storage: memoryStorage(), client: fakeClient() })
    store.state.corvane.logged_in = loggedIn
    const empty = mount(TableEmpty, { global: { plugins: [store], components: { 'font-awesome-icon': FontAwesomeIcon } } })
    expect(empty.find('.empty-text').text()).toBe(text)
    expect(empty.find('.go-login').exists()).toBe(!loggedIn)
    if (!loggedIn) {
      expect(empty.find('.go-login').attributes('href')).toBe('#')
      await empty.find('.go-login').trigger('click')
      expect(store.getters.page_show_login).toBe(true)
    }
  })
})
