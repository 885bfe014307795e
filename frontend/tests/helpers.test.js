import { describe, expect, it } from 'vitest'
import { formatMac } from '../src/utils/mac.js'
import { formatDatetime } from '../src/utils/datetime.js'
import { linkPlatformName, platformName } from '../src/utils/platforms.js'
import { authorizationHeader, refusalMessage } from '../src/api/platform.js'
import { registrationUrl } from '../src/api/endpoints.js'
import { http, loginHttp } from '../src/api/http.js'

describe('MAC display form', () => {
  it.each([
    ['a4bb6d1c2e3f', 'A4-BB-6D-1C-2E-3F'],
    ['A4-BB-6D-1C-2E-3F', 'A4-BB-6D-1C-2E-3F'],
    ['a4-bb-6d-1c-2e-3f', 'A4-BB-6D-1C-2E-3F'],
    ['a4b-b6d1-c2e3f', 'A4-BB-6D-1C-2E-3F'],
    ['a4bb6d1c2e3', 'A4-BB-6D-1C-2E-3'],
    ['a', 'A'],
    ['', '未知'],
    [undefined, '未知'],
    [null, '未知'],
  ])('%s shows as %s', (mac, shown) => {
    expect(formatMac(mac)).toBe(shown)
  })

  it('searches compare in lower case', () => {
    expect(formatMac('A4BB6D1C2E3F', { lower: true })).toBe('a4-bb-6d-1c-2e-3f')
  })
})

describe('formatDatetime', () => {
  it('prints local time, zero-padded, from milliseconds, dates and texts', () => {
    const ms = new Date(2023, 0, 31, 8, 5, 9).getTime() // local time
    expect(formatDatetime(ms)).toBe('2023-01-31 08:05:09')
    expect(formatDatetime(new Date(2023, 11, 1, 23, 59, 0))).toBe('2023-12-01 23:59:00')
    expect(formatDatetime('2023-01-02 03:04:05')).toBe('2023-01-02 03:04:05')
    expect(formatDatetime('31/01/2023 8:5:9', 'DD/MM/YYYY H:m:s')).toBe('2023-01-31 08:05:09')
  })
})

describe('platform names', () => {
  it.each([
    ['wince', 'WinCE', 'WinCE'],
    ['windows', 'Windows', 'Windows'],
    ['linux', 'Linux', 'Linux'],
    ['darwin', 'macOS', 'darwin'],
    ['freebsd', 'freebsd', 'freebsd'],
    ['toString', 'toString', 'toString'],
    [undefined, undefined, undefined],
  ])('%s: %s in the client list, %s in the linking dialog', (platform, listed, linking) => {
    expect(platformName(platform)).toBe(listed)
    expect(linkPlatformName(platform)).toBe(linking)
  })
})

describe('platform login helpers', () => {
  it.each([
    [1001, '账号或密码错误，请重新输入'],
    [1002, '用户不存在'],
    [1003, '当前账号没有权限,请联系管理员获取权限!'],
    [1004, '用户未激活!'],
    [1005, '请加入团队!'],
    [1006, '存储空间已到期未续费!'],
    [1234, '未知错误：1234'],
    [0, '未知错误：0'],
    ['toString', '未知错误：toString'],
  ])('refusal %s → %s', (code, text) => {
    expect(refusalMessage(code)).toBe(text)
  })

  it('the Authorization header joins both tokens with -_-', () => {
    expect(authorizationHeader('at-1', 'rt-2')).toBe('Bearer at-1-_-rt-2')
    expect(authorizationHeader('', '')).toBe('Bearer -_-')
  })

  it('the registration address carries the doubled ampersand and the encoded way back', () => {
    expect(registrationUrl({ authEndpoint: 'https://a.example', webEndpoint: 'https://w.example' })).toBe(
      'https://a.example/login?reg=true&&redirect_uri=https%3A%2F%2Fw.example%2Foauth%2Flogin',
    )
  })

  it('only the login set-up sends credentials; neither has a base or a time limit', () => {
    expect(loginHttp.defaults.withCredentials).toBe(true)
    expect(http.defaults.withCredentials).toBeFalsy()
    for (const client of [http, loginHttp]) {
      expect(client.defaults.baseURL).toBeUndefined()
      expect(client.defaults.timeout).toBe(0)
    }
  })
})
