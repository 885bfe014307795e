# Sourced by the window benches: start_xvfb WORK starts a private 1920x1080 X server, sets
# xpid, exports DISPLAY (and no session bus) and makes WORK/tmp.
# runtime_env_unset: env(1) options removing what the window runtime sets for its own process
# by default, so that the figures are the program's own and none comes from the caller.
runtime_env_unset=(-u WEBKIT_DISABLE_COMPOSITING_MODE -u WEBKIT_DISABLE_DMABUF_RENDERER -u JSC_useDFGJIT -u GDK_GL
  -u WEBKIT_WEB_RENDER_DEVICE_FILE)
screen_w=1920 screen_h=1080
start_xvfb() {
  local work=$1
  exec 3>"$work/display"
  # -noreset: else the server resets whenever the last client has left, and the next start,
  # right after a stop, can wait for ever in XOpenDisplay.
  Xvfb -displayfd 3 -screen 0 ${screen_w}x${screen_h}x24 -nolisten tcp -noreset >/dev/null 2>&1 &
  xpid=$!
  exec 3>&-
  for _ in $(seq 500); do [[ -s $work/display ]] && break; sleep 0.01; done
  export DISPLAY=:$(cat "$work/display")
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  mkdir -p "$work/tmp"
}
