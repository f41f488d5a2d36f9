# Sourced by the MCP client tests. start_program PROGRAM HOME starts the
# program offscreen with HOME and the XDG folders inside HOME, and waits
# for its MCP server: program_pid and program_port are set, or the log is
# shown and the script exits.
start_program() {
  local program="$1" home="$2"
  mkdir -p "$home"/{config,data,cache,state,runtime}
  chmod 700 "$home/runtime"
  # The log exists before the program starts: the redirection of a
  # background job happens in the job, after the loop below may have looked.
  : >"$home/log"
  HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_STATE_HOME="$home/state" XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=offscreen \
    "$program" >"$home/log" 2>&1 &
  program_pid=$!
  program_port=""
  for _ in $(seq 1 200); do
    program_port="$(sed -n 's/.*http server started port=\([0-9]*\).*/\1/p' "$home/log" | head -1)"
    [[ -n "$program_port" ]] && return 0
    kill -0 "$program_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "the program's MCP server did not come up:"
  cat "$home/log"
  exit 1
}
