import assert from 'node:assert/strict'
import {
  closePage,
  expectToast,
  getters,
  login,
  loginDialog,
  openLogin,
  openPage,
  screenshot,
  submitLogin,
  switchPage,
  waitUntil,
} from './helpers.mjs'

const requests = (bench, path) => bench.mock.state.requests.filter((r) => r.path === path)
const NETWORK = '登录失败，请检查网络'

// A refused or failed login leaves the store as it was and the dialog open.
async function expectStillLoggedOut(page) {
  const g = await getters(page)
  assert.equal(g.corvane_logged_in, false)
  assert.equal(g.corvane_access_token, '')
  assert.equal(g.corvane_last_login, '')
  assert.equal(g.page_show_login, true)
  assert.ok(await loginDialog(page).isVisible())
}

export default [
  {
    name: 'login: two steps, user information, Authorization header, frame logged in',
    async run({ bench, artifacts }) {
      const page = await openPage(bench)
      await openLogin(page)
      // The account field takes the focus once the dialog is open.
      await page.waitForFunction(() => document.activeElement?.placeholder === 'Corvane云平台账号', null, {
        timeout: 3000,
      })
      assert.equal(await loginDialog(page).locator('.password input').getAttribute('type'), 'password')
      assert.equal(
        await loginDialog(page).locator('.register a').getAttribute('href'),
        `${bench.mock.authEndpoint}/login?reg=true&&redirect_uri=${encodeURIComponent(`${bench.mock.webEndpoint}/oauth/login`)}`,
      )
      await screenshot(page, artifacts, 'login-dialog')
      await page.keyboard.press('Escape')
      await loginDialog(page).waitFor({ state: 'hidden' })
      assert.equal((await getters(page)).page_show_login, false)

      await login(page, 'demo', 'demo123')
      await loginDialog(page).waitFor({ state: 'hidden', timeout: 3000 })

      const [auth] = requests(bench, '/authenticate')
      assert.deepEqual(auth.fields, [['app', 'true'], ['username', 'demo'], ['password', 'demo123']])
      const [token] = requests(bench, '/oauth/token')
      assert.deepEqual(token.fields.map(([k]) => k), ['app', 'code'])

      // The user information arrives without being waited for.
      await page.waitForFunction(() => {
        const store = document.getElementById('app').__vue_app__.config.globalProperties.$store
        return store.getters.corvane_device_token !== ''
      })
      const g = await getters(page)
      assert.equal(g.corvane_logged_in, true)
      assert.equal(g.corvane_last_login, 'demo')
      assert.equal(g.corvane_device_token, 'team-token-demo')
      assert.deepEqual(g.corvane_device_query, { company_id: 'c-demo' })
      const [info] = requests(bench, '/app/corvane/v1/getUserInfo')
      assert.equal(info.headers.authorization, `Bearer ${g.corvane_access_token}-_-${g.corvane_refresh_token}`)

      // Every page switch while logged in asks again.
      await switchPage(page, '接入设备')
      await switchPage(page, '客户端设置')
      await waitUntil(() => requests(bench, '/app/corvane/v1/getUserInfo').length >= 3, 'the third user information')
      assert.equal(requests(bench, '/app/corvane/v1/getUserInfo').length, 3)
      await switchPage(page, '接入指引')
      await page.locator('.login-button .logout').waitFor()
      // A clean picture once the success toast has gone.
      await page.locator('.el-message').waitFor({ state: 'detached' })
      await screenshot(page, artifacts, 'frame-logged-in')
    },
  },
  {
    name: 'login: a field chosen while the dialog still opens keeps the focus and the typing',
    async run({ bench }) {
      const page = await openPage(bench)
      // A slow opening, as on a busy machine: the user is in the password field before it ends.
      await page.addStyleTag({
        content: '.dialog-fade-enter-active, .dialog-fade-enter-active .el-overlay-dialog { animation-duration: 2s !important; }',
      })
      await page.locator('.login-button .login').click()
      await loginDialog(page).locator('.account input').fill('demo')
      const password = loginDialog(page).locator('.password input')
      await password.focus()
      // The opening's end (the enter class goes as the dialog reports itself opened).
      await page.locator('.dialog-fade-enter-active').waitFor({ state: 'detached' })
      await page.keyboard.type('demo123')
      assert.equal(await loginDialog(page).locator('.account input').inputValue(), 'demo')
      assert.equal(await password.inputValue(), 'demo123')
      await loginDialog(page).locator('.submit').click()
      await expectToast(page, 'success', '登录成功')
    },
  },
  {
    name: 'login: refusals, unknown code, HTTP 500, token failure and no network',
    async run({ bench }) {
      const page = await openPage(bench)
      // A refusal is the platform's answer; a failed request says why under the headline.
      const cases = [
        ['wrong password (1001)', {}, () => submitLogin(page, 'demo', 'nope'), '账号或密码错误，请重新输入', ''],
        ['empty fields are sent as they are', {}, () => submitLogin(page, '', ''), '用户不存在', ''],
        ['unknown code', { refuse: 1234 }, () => submitLogin(page, 'demo', 'demo123'), '未知错误：1234', ''],
        ['inactive (1004)', { refuse: 1004 }, () => submitLogin(page, 'demo', 'demo123'), '用户未激活!', ''],
        ['authenticate HTTP 500', { authStatus: 500 }, () => submitLogin(page, 'demo', 'demo123'), NETWORK, 'Corvane云平台返回 HTTP 500'],
        ['token HTTP 500', { tokenStatus: 500 }, () => submitLogin(page, 'demo', 'demo123'), NETWORK, 'Corvane云平台返回 HTTP 500'],
      ]
      for (const [what, config, act, message, reason] of cases) {
        bench.mock.reset()
        Object.assign(bench.mock.state, config)
        await act()
        await expectToast(page, 'error', message, reason).catch((err) => {
          throw new Error(`${what}: ${err.message}`)
        })
        await expectStillLoggedOut(page)
        await page.keyboard.press('Escape')
        await loginDialog(page).waitFor({ state: 'hidden' })
      }
      const empty = requests(bench, '/authenticate')
      assert.equal(empty.length, 1)

      // No reply at all.
      bench.mock.reset()
      await page.route('**/authenticate', (route) => route.abort('connectionrefused'))
      await submitLogin(page, 'demo', 'demo123')
      await expectToast(page, 'error', NETWORK, '无法连接Corvane云平台')
      await expectStillLoggedOut(page)
    },
  },
  {
    name: 'login: Enter in either field logs in; the button spins and asks once; closing the dialog cancels',
    async run({ bench, artifacts }) {
      const page = await openPage(bench)
      const dialog = loginDialog(page)
      await openLogin(page)
      await dialog.locator('.account input').fill('demo')
      await dialog.locator('.password input').fill('demo123')
      await dialog.locator('.password input').press('Enter')
      await expectToast(page, 'success', '登录成功')
      await page.locator('.login-button .logout').click()

      // From the account field, against a slow platform: Enter again and a click on the
      // spinning button send nothing more.
      bench.mock.state.delays = { '/authenticate': 2000 }
      await openLogin(page)
      await dialog.locator('.account input').press('Enter')
      await dialog.locator('.submit.is-loading').waitFor()
      await page.screenshot({ path: `${artifacts}/login-pending.png` })
      await dialog.locator('.account input').press('Enter')
      await dialog.locator('.submit').click({ force: true })
      await expectToast(page, 'success', '登录成功')
      assert.equal(requests(bench, '/authenticate').length, 2)
      await page.locator('.login-button .logout').click()

      // A platform that never answers: closing the dialog ends the wait, and nothing follows.
      bench.mock.state.delays = { '/authenticate': 'hang' }
      await openLogin(page)
      await dialog.locator('.submit').click()
      await dialog.locator('.submit.is-loading').waitFor()
      await page.keyboard.press('Escape')
      await dialog.waitFor({ state: 'hidden' })
      await openLogin(page)
      assert.equal(await dialog.locator('.submit.is-loading').count(), 0)
      await page.waitForTimeout(300)
      assert.deepEqual(await page.evaluate(() => window.__toasts.filter((t) => t.kind === 'error')), [])
      assert.equal((await getters(page)).corvane_logged_in, false)
      await closePage(page)
    },
  },
  {
    name: 'login: account preset after reload, password empty, logged out; only the name is saved',
    async run({ bench }) {
      const page = await openPage(bench)
      await login(page, 'demo', 'demo123')
      assert.deepEqual(JSON.parse(await page.evaluate(() => localStorage.getItem('vuex'))), {
        corvane: { last_login_account: 'demo' },
      })
      await page.reload()
      await page.locator('.login-button .login').waitFor()
      assert.equal((await getters(page)).corvane_logged_in, false)
      await openLogin(page)
      assert.equal(await loginDialog(page).locator('.account input').inputValue(), 'demo')
      assert.equal(await loginDialog(page).locator('.password input').inputValue(), '')

      // Unreadable saved text: the page still starts, from the initial values.
      await page.evaluate(() => localStorage.setItem('vuex', '{"corvane":'))
      await page.reload()
      await page.locator('.login-button .login').waitFor()
      assert.equal((await getters(page)).corvane_last_login, '')
      assert.deepEqual(page.errors, [])
      await closePage(page)
    },
  },
  {
    name: 'logout: info toast, account kept; the dialog keeps its text until a page switch',
    async run({ bench }) {
      const page = await openPage(bench)
      await login(page, 'demo', 'demo123')
      await page.locator('.login-button .logout').click()
      await expectToast(page, 'info', '已退出登录')
      await page.locator('.login-button .login').waitFor()
      const g = await getters(page)
      assert.equal(g.corvane_logged_in, false)
      assert.equal(g.corvane_access_token, '')
      assert.equal(g.corvane_device_token, '')
      assert.deepEqual(g.corvane_device_query, {})
      assert.equal(g.corvane_last_login, 'demo')
      assert.equal(bench.mock.state.requests.filter((r) => r.path.includes('logout')).length, 0)

      await openLogin(page)
      assert.equal(await loginDialog(page).locator('.password input').inputValue(), 'demo123')
      await page.keyboard.press('Escape')
      await loginDialog(page).waitFor({ state: 'hidden' })
      await switchPage(page, '接入设备')
      await openLogin(page)
      assert.equal(await loginDialog(page).locator('.account input').inputValue(), 'demo')
      assert.equal(await loginDialog(page).locator('.password input').inputValue(), '')
    },
  },
]
