import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { defineComponent, h } from 'vue'
import ZephalApp, { afterFirstPaint, preloadPages } from '../src/App.vue'
import LoginButton from '../src/components/LoginButton.vue'
import { installElement } from '../src/plugins/element.js'
import { registerGlyphs, FontAwesomeIcon } from '../src/plugins/fontawesome.js'
import { createZephalStore } from '../src/store/index.js'
import { fakeClient, memoryStorage } from './helpers.js'

const corvane = vi.hoisted(() => ({ fetchUserInfo: vi.fn() }))
vi.mock('../src/api/platform.js', async (original) => ({
  ...(await original()),
  fetchUserInfo: corvane.fetchUserInfo,
}))

// The device page lists devices when created logged in; the frame tests need no platform.
vi.mock('../src/api/devices.js', async (original) => ({
  ...(await original()),
  listDevices: async () => ({ success: true, data: { data: [], recordsTotal: 0 } }),
}))

registerGlyphs()

function mountApp() {
  const client = fakeClient()
  const store = createZephalStore({ storage: memoryStorage(), client })
  const wrapper = mount(ZephalApp, {
    attachTo: document.body,
    global: {
      plugins: [{ install: installElement }, store],
      components: { 'font-awesome-icon': FontAwesomeIcon },
    },
  })
  return { wrapper, store, client }
}

const activeLabel = (wrapper) => wrapper.find('.el-menu-item.is-active .menu-label').text()
const menuItem = (wrapper, label) =>
  wrapper.findAll('.el-menu-item').find((i) => i.find('.menu-label').text() === label)

describe('ZephalApp frame', () => {
  beforeEach(async () => {
    // The table pages load on their own; here they are loaded before any switch.
    await preloadPages()
    vi.useFakeTimers()
    corvane.fetchUserInfo.mockReset()
  })
  afterEach(() => {
    vi.useRealTimers()
    document.body.innerHTML = ''
  })

  it('opens on the guide, and each menu click shows a freshly created page pair', async () => {
    const { wrapper } = mountApp()
    expect(activeLabel(wrapper)).toBe('接入指引')
    expect(wrapper.find('.header-overview').exists()).toBe(true)
    expect(wrapper.find('.page.overview').exists()).toBe(true)

    for (const [label, header, page] of [
      ['接入设备', '.header-link-device', '.page.link-device'],
      ['客户端设置', '.header-settings', '.page.settings'],
      ['接入指引', '.header-overview', '.page.overview'],
    ]) {
      const before = wrapper.findComponent(LoginButton).vm.$.uid
      await menuItem(wrapper, label).trigger('click')
      expect(activeLabel(wrapper)).toBe(label)
      expect(wrapper.find(header).exists()).toBe(true)
      expect(wrapper.find(page).exists()).toBe(true)
      expect(wrapper.findAll('.page')).toHaveLength(1)
      expect(wrapper.findComponent(LoginButton).vm.$.uid).not.toBe(before)
    }
  })

  it('the menu icons are accent-coloured for the current and the hovered item only', async () => {
    const { wrapper } = mountApp()
    const fills = () => wrapper.findAll('.el-menu-item g').map((g) => g.attributes('fill'))
    expect(fills()).toEqual(['#488eff', '#fff', '#fff'])
    await menuItem(wrapper, '客户端设置').trigger('mouseenter')
    expect(fills()).toEqual(['#488eff', '#fff', '#488eff'])
    await menuItem(wrapper, '客户端设置').trigger('mouseleave')
    expect(fills()).toEqual(['#488eff', '#fff', '#fff'])
  })

  it('"link-device" from the guide switches menu highlight and page together', async () => {
    const { wrapper } = mountApp()
    wrapper.findComponent({ name: 'Overview' }).vm.$emit('link-device')
    await flushPromises()
    expect(activeLabel(wrapper)).toBe('接入设备')
    expect(wrapper.find('.header-link-device').exists()).toBe(true)
    expect(wrapper.find('.page.link-device').exists()).toBe(true)
  })

  it('discovery poll: one fetch per switch, then one timer every 5 s', async () => {
    const { wrapper, client } = mountApp()
    expect(client.calls).toHaveLength(1)
    for (const label of ['接入设备', '客户端设置', '接入指引']) {
      await menuItem(wrapper, label).trigger('click')
      vi.advanceTimersByTime(1000)
    }
    expect(client.calls).toHaveLength(4)
    expect(vi.getTimerCount()).toBe(1)
    vi.advanceTimersByTime(3999)
    expect(client.calls).toHaveLength(4)
    vi.advanceTimersByTime(1) // 5 s after the last switch
    expect(client.calls).toHaveLength(5)
    vi.advanceTimersByTime(10000)
    expect(client.calls).toHaveLength(7)
    wrapper.unmount()
    vi.advanceTimersByTime(20000)
    expect(client.calls).toHaveLength(7)
  })

  it('a control created while logged in fetches the user information', async () => {
    const { wrapper, store } = mountApp()
    expect(corvane.fetchUserInfo).not.toHaveBeenCalled()
    store.commit('CORVANE_LOGIN', { user_id: 'u', access_token: 'a', refresh_token: 'r' })
    await menuItem(wrapper, '接入设备').trigger('click')
    // The platform's calls load apart from the first page: the ask follows their loading.
    await vi.waitFor(() => expect(corvane.fetchUserInfo).toHaveBeenCalledTimes(1))
    expect(corvane.fetchUserInfo).toHaveBeenCalledWith(store)
  })
})

// The table pages and the dialogs load once the first page is on screen, not while it is
// being drawn.
describe('afterFirstPaint', () => {
  let observers
  // A PerformanceObserver that knows the given entry types; report() delivers a paint entry.
  function fakeObserver(types) {
    observers = []
    return class {
      static supportedEntryTypes = types
      constructor(callback) {
        this.callback = callback
        this.connected = false
        observers.push(this)
      }
      observe(options) {
        expect(options).toEqual({ type: 'paint', buffered: true })
        this.connected = true
      }
      disconnect() {
        this.connected = false
      }
      report(name) {
        if (this.connected) this.callback({ getEntriesByName: (n) => (n === name ? [{ name }] : []) })
      }
    }
  }
  beforeEach(() => {
    observers = []
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'Date'] })
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.useRealTimers()
  })

  // [what the browser does, entry types it reports, the paint it reports 300 ms in, when
  // `then` runs (ms; the timer that follows may take one more)]
  it.each([
    ['reports the first contentful paint', ['paint', 'element'], 'first-contentful-paint', 300],
    ['reports paint but paints nothing contentful (a hidden view)', ['paint'], 'first-paint', 1000],
    ['does not report paint', ['element'], null, 16],
    ['has no PerformanceObserver', null, null, 16],
  ])('a browser that %s: once only, at the expected moment', (_, types, painted, expected) => {
    vi.stubGlobal('PerformanceObserver', types ? fakeObserver(types) : undefined)
    const start = Date.now()
    let at = null
    const then = vi.fn(() => (at = Date.now() - start))
    afterFirstPaint(then)
    for (let t = 0; t < 3000; t++) {
      if (t === 300 && painted) observers[0].report(painted)
      vi.advanceTimersByTime(1)
    }
    if (observers.length) {
      observers[0].report('first-contentful-paint')
      expect(observers[0].connected).toBe(false)
    }
    vi.advanceTimersByTime(5000)
    expect(then).toHaveBeenCalledTimes(1)
    expect(at - expected).toBeOneOf([0, 1])
  })
})

// The login and network dialogs are made when first asked for, open at once then, and stay.
describe('first-page dialogs', () => {
  afterEach(() => {
    document.body.innerHTML = ''
  })

  it.each([
    ['login', (wrapper, store) => store.commit('PAGE_SHOW_LOGIN', true), '.login-dialog'],
    ['network', (wrapper) => wrapper.get('.how-network').trigger('click'), '.network-dialog'],
  ])('%s: none before the ask; open after it', async (_, ask, selector) => {
    const { wrapper, store } = mountApp()
    await flushPromises()
    expect(document.querySelector(selector)).toBeNull()
    await ask(wrapper, store)
    await vi.dynamicImportSettled()
    await flushPromises()
    const box = document.querySelector(selector)
    expect(box).not.toBeNull()
    expect(getComputedStyle(box.closest('.el-overlay')).display).not.toBe('none')
  })

  it('the login dialog shows the last account name, read when it is made', async () => {
    const { wrapper, store } = mountApp()
    store.commit('CORVANE_LAST_LOGIN', 'li.lei')
    store.commit('PAGE_SHOW_LOGIN', true)
    await vi.dynamicImportSettled()
    await flushPromises()
    expect(document.querySelector('.login-dialog .account input').value).toBe('li.lei')
    wrapper.unmount()
  })
})

// IconBase draws the frame the glyphs rely on. It never draws a <title>: the browser shows
// one as a tooltip, in the icon's English name.
describe('IconBase', () => {
  const path = () => h('path', { d: 'M0 0h1v1z' })

  it('frames a slot path with the given size and colour', async () => {
    const { default: IconBase } = await import('../src/components/IconBase.vue')
    const svg = mount(defineComponent(() => () => h(IconBase, { iconName: 'search', iconColor: '#488eff', width: 24 }, path))).find('svg')
    expect(svg.attributes()).toMatchObject({ width: '24', height: '18', viewBox: '0 0 18 18' })
    expect(svg.find('g').attributes('fill')).toBe('#488eff')
    expect(svg.find('g path').attributes('d')).toBe('M0 0h1v1z')
  })

  it.each([
    ['decorative without a label', {}, { 'aria-hidden': 'true' }],
    ['an image named by its label', { label: '提示' }, { role: 'img', 'aria-label': '提示' }],
  ])('is %s, with no title', async (_, props, expected) => {
    const { default: GlyphIcon } = await import('../src/components/GlyphIcon.vue')
    const svg = mount(GlyphIcon, { props: { name: 'tips', ...props } }).find('svg')
    const aria = Object.fromEntries(
      Object.entries(svg.attributes()).filter(([name]) => name === 'role' || name.startsWith('aria-')),
    )
    expect(aria).toEqual(expected)
    expect(svg.find('title').exists()).toBe(false)
    expect(svg.attributes('title')).toBeUndefined()
  })
})

describe('SearchField', () => {
  it('its glyph is a button named "搜索" that asks for a search; only Enter in the field does too', async () => {
    const { default: SearchField } = await import('../src/components/SearchField.vue')
    const wrapper = mount(SearchField, {
      props: { modelValue: 'ab' },
      global: { plugins: [{ install: installElement }] },
    })
    const button = wrapper.get('button.search-icon')
    expect(button.attributes()).toMatchObject({ type: 'button', 'aria-label': '搜索' })
    await button.trigger('click')
    expect(wrapper.emitted('search')).toHaveLength(1)
    await wrapper.get('input').trigger('keyup', { key: 'Enter' })
    await wrapper.get('input').trigger('keyup', { key: 'a' })
    expect(wrapper.emitted('search')).toHaveLength(2)
  })
})
