# Sourced by the test scripts: waits on an event by looking for it, never for a time.
POLL_SECONDS=${POLL_SECONDS:-0.1}

# Waits until command "$@" succeeds, looking every POLL_SECONDS for at most $limit seconds.
poll_until() {
  local tries
  tries=$(awk -v s="$limit" -v p="$POLL_SECONDS" 'BEGIN { print int(s / p) }')
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep "$POLL_SECONDS"
  done
  "$@"
}
