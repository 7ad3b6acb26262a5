#!/bin/sh
# Runs lampka.exe at a pseudo-terminal, as a user at a console runs it, and checks
# that the last report and then the interpreter's prompt appear, that it is still
# waiting a moment later, and that one key ends it with status 0. Wine draws its
# console with escape sequences and cursor moves, so the words are compared.
# Works in the current directory, and ends every process it started on every way out.
# Usage: windows_console.sh TRANSCRIPT LAMPKA EMULATOR...
set -eu
transcript=$1 lampka=$2
shift 2

quote() { printf "'%s' " "$(printf %s "$1" | sed "s/'/'\\\\''/g")"; }
# Wide enough that no line wraps.
command='stty cols 200 rows 50; '
for word in "$@" "$lampka"; do command=$command$(quote "$word"); done

words() { tr -s ' \r\n' '[\n*]' | sed '/^$/d'; }
shown() {
  # Cursor hiding and showing draw nothing; other escape sequences move the cursor.
  sed -e '1d' -e '/^Script done/d' typescript |
    sed -e 's/\x1b\[?25[hl]//g' -e 's/\x1b\[[0-9;?]*[A-Za-z]/ /g' | words
}
ended() { grep -q '^Script done' typescript 2>/dev/null; }

"$@" cmd /c PAUSE </dev/null | words >pause.words
[ -s pause.words ] || { echo "The interpreter's PAUSE wrote nothing to compare with."; exit 1; }
{ words <"$transcript"; cat pause.words; } >expected.words
tail -n 1 pause.words >pause.last

rm -f typescript key keys
mkfifo keys
feeder='' running=''
trap 'kill $feeder $running 2>/dev/null || true' EXIT
# script reads on until its input ends, so the input stays open until the program
# has ended; the key is sent once the file `key` exists.
{
  while [ ! -e key ] && ! ended; do sleep 0.1; done
  [ -e key ] && printf x
  while ! ended; do sleep 0.1; done
} >keys &
feeder=$!
SHELL=/bin/sh script -qfec "$command" typescript <keys >/dev/null &
running=$!

tries=0
until [ -f typescript ] && shown | tail -n 1 | cmp -s - pause.last; do
  tries=$((tries + 1))
  if ended || ! kill -0 $running 2>/dev/null; then
    echo "lampka.exe ended without the prompt. The terminal showed:"; shown; exit 1
  fi
  if [ $tries -gt 300 ]; then
    echo "No prompt after 30 s. The terminal showed:"; shown; exit 1
  fi
  sleep 0.1
done
sleep 1
if ended; then
  echo "lampka.exe ended before a key was pressed."; exit 1
fi
touch key
status=0
wait $running || status=$?
running=

shown >shown.words
if ! cmp -s expected.words shown.words; then
  echo "The terminal did not show the transcript and then the prompt:"
  diff expected.words shown.words || true
  exit 1
fi
if [ $status -ne 0 ]; then
  echo "Exit status $status, not 0"; exit 1
fi
