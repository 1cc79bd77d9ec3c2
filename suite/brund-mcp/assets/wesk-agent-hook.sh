#!/bin/sh
# shellcheck disable=SC2086 # the key lists and the Python command split on purpose
# wesk-agent-hook.sh: records AI assistant sessions for Wesk time tracking.
#
#   wesk-agent-hook.sh --tool <claude|codex|antigravity|gemini|copilot> <start|activity|end>
#       with the hook's JSON payload on standard input
#   wesk-agent-hook.sh --selftest
#
# Each hook run appends one AgentSessionEvent line to the session log
# ai-sessions/<tool>-<session>.jsonl of the brund container. It ends quietly
# when something it needs is missing, and never with status 2 (which some
# clients read as "block the agent").
set -eu

PYTHON=python3
BRUND_EMITTER=""
if [ -n "${BRUND_CONTAINER_DIR:-}" ]; then
  BRUND_DIR=$BRUND_CONTAINER_DIR
elif [ "$(uname -s 2>/dev/null || true)" = "Darwin" ]; then
  BRUND_DIR="${HOME:-}/Library/Group Containers/group.brund.suite"
  BRUND_EMITTER="$BRUND_DIR/runtime/brund-mcp"
elif [ -n "${LOCALAPPDATA:-}" ]; then
  BRUND_DIR="$LOCALAPPDATA/brund"
elif [ -n "${XDG_DATA_HOME:-}" ]; then
  BRUND_DIR="$XDG_DATA_HOME/brund"
else
  BRUND_DIR="${HOME:-}/.local/share/brund"
fi

HAVE_CYGPATH=0
if command -v cygpath >/dev/null 2>&1; then
  HAVE_CYGPATH=1
  BRUND_DIR=$(cygpath -m "$BRUND_DIR" 2>/dev/null || printf '%s' "$BRUND_DIR")
fi
APP_GROUP_DIR="$BRUND_DIR/ai-sessions"

SELFTEST=0
if [ "${1:-}" = "--selftest" ]; then
  SELFTEST=1
fi

# Windows shells often have no python3 but another name for Python 3.
if [ "$HAVE_CYGPATH" = 1 ] && ! python3 -c '' >/dev/null 2>&1; then
  if py -3 -c '' >/dev/null 2>&1; then
    PYTHON="py -3"
  elif python -c 'import sys; sys.exit(0 if sys.version_info[0] >= 3 else 1)' >/dev/null 2>&1; then
    PYTHON=python
  elif [ "$SELFTEST" = 1 ]; then
    echo "selftest: python3 fehlt"
    exit 1
  else
    exit 0
  fi
fi

have_python() {
  $PYTHON -c '' >/dev/null 2>&1
}

# Prints the first value of the given keys of the JSON on standard input
# that Python counts as true (an array stands for its first element).
json_get() {
  $PYTHON -c '
import json, sys
try:
    data = json.loads(sys.stdin.read())
except Exception:
    data = {}
if not isinstance(data, dict):
    data = {}
for key in sys.argv[1:]:
    value = data.get(key)
    if isinstance(value, list):
        value = value[0] if value else None
    if value:
        print(value)
        break
' "$@" 2>/dev/null || true
}

# Prints the first line of the nearest .wesk file at or above the folder.
resolve_wesk_project() {
  dir=$1
  if [ "$HAVE_CYGPATH" = 1 ]; then
    dir=$(cygpath -m "$dir" 2>/dev/null || printf '%s' "$dir")
  fi
  while [ -n "$dir" ] && [ "$dir" != "/" ] && [ "$dir" != "." ]; do
    if [ -f "$dir/.wesk" ]; then
      head -n 1 "$dir/.wesk" | tr -d '\n'
      return 0
    fi
    parent=$(dirname "$dir")
    if [ "$parent" = "$dir" ]; then
      return 0
    fi
    dir=$parent
  done
  return 0
}

# emit TOOL KIND SESSION CWD PROJECT TRANSCRIPT
emit() {
  if [ -n "$BRUND_EMITTER" ] && [ "$APP_GROUP_DIR" = "$BRUND_DIR/ai-sessions" ]; then
    status=0
    "$BRUND_EMITTER" agent-hook-emit "$1" "$2" "$3" "$4" "$5" "$6" </dev/null || status=$?
    case $status in
      0 | 126 | 127) return 0 ;;
      *) return 1 ;;
    esac
  fi
  mkdir -p "$APP_GROUP_DIR" || return 1
  timestamp=$($PYTHON -c 'import datetime; print(datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"))') || return 1
  $PYTHON -c '
import json, os, re, sys
tool, kind, session, cwd, project, transcript, timestamp, folder = sys.argv[1:9]
event = {"tool": tool, "sessionId": session, "cwd": cwd}
if project:
    event["project"] = project
if transcript:
    event["transcriptPath"] = transcript
event["kind"] = kind
event["timestamp"] = timestamp
def part(text):
    return re.sub(r"[^A-Za-z0-9._-]", "_", text[:128])
name = "%s-%s.jsonl" % (part(tool), part(session))
with open(os.path.join(folder, name), "a", encoding="utf-8") as log:
    log.write(json.dumps(event).replace("\x7f", "\\u007f") + "\n")
' "$1" "$2" "$3" "$4" "$5" "$6" "$timestamp" "$APP_GROUP_DIR" || return 1
}

# line_has FILE [KEY=VALUE | !KEY]...: the first line of FILE holds each
# KEY with VALUE and no !KEY.
line_has() {
  $PYTHON -c '
import json, sys
try:
    with open(sys.argv[1], encoding="utf-8") as log:
        event = json.loads(log.readline())
except Exception:
    sys.exit(1)
for want in sys.argv[2:]:
    if want.startswith("!"):
        if want[1:] in event:
            sys.exit(1)
    else:
        key, _, value = want.partition("=")
        if event.get(key) != value:
            sys.exit(1)
' "$@" 2>/dev/null
}

SESSION_KEYS="session_id thread-id conversation_id conversationId sessionId"
CWD_KEYS="cwd workingDirectory workspacePaths"
TRANSCRIPT_KEYS="transcript_path transcriptPath"

selftest() {
  if ! have_python; then
    echo "selftest: python3 fehlt"
    return 1
  fi
  APP_GROUP_DIR=$(mktemp -d)
  work=$(mktemp -d)
  trap 'rm -rf "$APP_GROUP_DIR" "$work"' EXIT

  payload='{"session_id":"s1","cwd":"/tmp/p"}'
  s=$(printf '%s' "$payload" | json_get $SESSION_KEYS)
  c=$(printf '%s' "$payload" | json_get $CWD_KEYS)
  if [ "$s" != "s1" ] || [ "$c" != "/tmp/p" ]; then
    echo "selftest: claude extract failed"
    return 1
  fi
  if ! emit claude start s1 /tmp/p "" "" ||
    ! line_has "$APP_GROUP_DIR/claude-s1.jsonl" tool=claude kind=start sessionId=s1 cwd=/tmp/p '!project' '!transcriptPath'; then
    echo "selftest: emit failed (no-project case)"
    return 1
  fi

  s=$(printf '%s' '{"session_id":"cx9","cwd":"/tmp/q"}' | json_get $SESSION_KEYS)
  if [ "$s" != "cx9" ]; then
    echo "selftest: codex extract failed"
    return 1
  fi

  payload='{"conversationId":"ag1","workspacePaths":["/tmp/proj"]}'
  s=$(printf '%s' "$payload" | json_get $SESSION_KEYS)
  c=$(printf '%s' "$payload" | json_get $CWD_KEYS)
  if [ "$s" != "ag1" ] || [ "$c" != "/tmp/proj" ]; then
    echo "selftest: antigravity extract failed (s=$s c=$c)"
    return 1
  fi

  printf 'MyProj\n' >"$work/.wesk"
  mkdir -p "$work/sub/dir"
  got=$(resolve_wesk_project "$work")
  if [ "$got" != "MyProj" ]; then
    echo "selftest: resolve_wesk_project direct failed (got: $got)"
    return 1
  fi
  got2=$(resolve_wesk_project "$work/sub/dir")
  if [ "$got2" != "MyProj" ]; then
    echo "selftest: resolve_wesk_project walk-up failed (got: $got2)"
    return 1
  fi

  if ! emit claude start s2 "$work/sub/dir" MyProj "" ||
    ! line_has "$APP_GROUP_DIR/claude-s2.jsonl" project=MyProj '!transcriptPath'; then
    echo "selftest: emit failed (project case)"
    return 1
  fi
  if ! emit claude activity s3 /tmp/r "" /tmp/r/transcript.jsonl ||
    ! line_has "$APP_GROUP_DIR/claude-s3.jsonl" transcriptPath=/tmp/r/transcript.jsonl '!project'; then
    echo "selftest: emit failed (transcript case)"
    return 1
  fi

  rm -rf "$APP_GROUP_DIR" "$work"
  trap - EXIT
  echo "selftest ok"
  return 0
}

if [ "$SELFTEST" = 1 ]; then
  if selftest; then
    exit 0
  fi
  exit 1
fi

TOOL=""
KIND=""
while [ $# -gt 0 ]; do
  case $1 in
    --tool)
      if [ $# -ge 2 ]; then
        TOOL=$2
        shift 2
      else
        TOOL=""
        shift
      fi
      ;;
    start | activity | end)
      KIND=$1
      shift
      ;;
    *)
      echo "usage: wesk-agent-hook.sh --tool <name> <start|activity|end>" >&2
      exit 1
      ;;
  esac
done
if [ -z "$TOOL" ] || [ -z "$KIND" ]; then
  echo "usage: --tool <name> <start|activity|end>" >&2
  exit 1
fi

if ! have_python; then
  exit 0
fi
payload=$(cat) || payload=""

SESSION=$(printf '%s' "$payload" | json_get $SESSION_KEYS)
if [ -z "$SESSION" ]; then
  exit 0
fi
CWD=$(printf '%s' "$payload" | json_get $CWD_KEYS)
if [ -z "$CWD" ]; then
  CWD=$PWD
fi
PROJECT=$(resolve_wesk_project "$CWD") || PROJECT=""
TRANSCRIPT=$(printf '%s' "$payload" | json_get $TRANSCRIPT_KEYS)

if ! emit "$TOOL" "$KIND" "$SESSION" "$CWD" "$PROJECT" "$TRANSCRIPT"; then
  exit 1
fi

if [ "$TOOL" = "claude" ] && [ "$KIND" = "start" ]; then
  $PYTHON -c '
import json, re, sys
project = re.sub(r"[^\w .,&+()/#:-]", " ", sys.argv[1])
project = re.sub(r"\s+", " ", project)[:80].strip()
if project:
    text = "Wesk is tracking this session on the project named \"%s\" (from the .wesk file of this folder)." % project
else:
    text = "No .wesk file names a Wesk project for this folder; Wesk may still track this session through its own folder mapping."
sys.stdout.write(json.dumps({"hookSpecificOutput": {"hookEventName": "SessionStart", "additionalContext": text}}))
' "$PROJECT" 2>/dev/null || true
fi
exit 0
