// How a client's announced platform is shown.

const PLATFORM_NAMES = { wince: 'WinCE', windows: 'Windows', linux: 'Linux' }

// macOS clients announce "darwin". The client settings page lists them as "macOS";
// the linking dialog's client table shows "darwin" as announced. Platforms without a name
// are shown as announced in both.
export function platformName(platform) {
  return platform === 'darwin' ? 'macOS' : linkPlatformName(platform)
}

export function linkPlatformName(platform) {
  return Object.hasOwn(PLATFORM_NAMES, platform) ? PLATFORM_NAMES[platform] : platform
}
