// How long ago a client was last heard, in words, as of `now` (milliseconds). A time a
// little ahead of `now` (clocks disagree) counts as just now; an unreadable one is ''.
export function relativeTime(when, now) {
  const at = typeof when === 'number' ? when : Date.parse(when)
  if (!Number.isFinite(at)) return ''
  const seconds = Math.max(0, Math.floor((now - at) / 1000))
  if (seconds < 5) return '刚刚'
  if (seconds < 60) return `${seconds} 秒前`
  const minutes = Math.floor(seconds / 60)
  if (minutes < 60) return `${minutes} 分钟前`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours} 小时前`
  return `${Math.floor(hours / 24)} 天前`
}
