#!/bin/sh
# Puts Quenfold in this user's menu, or takes it out again. Run from the
# unpacked Linux download, it writes one desktop entry,
# ~/.local/share/applications/@QUENFOLD_APP_ID@.desktop ($XDG_DATA_HOME/applications
# when that is set), which starts the program beside this script and lets KDE
# Plasma's KWin hand it the screen, and puts the program's icon in the user's
# hicolor theme. Run again (after the folder moved, or from another copy) it
# replaces the entry. --remove takes out what it wrote, and nothing else.
#
#   ./add-to-menu.sh [--remove]
set -eu
# Paths are bytes here, whatever the user's locale; the desktop's own tools
# run in the user's (KDE's menu cache is written in the language it is read in).
user_lc_all_set=0 user_lc_all=
if [ "${LC_ALL+set}" = set ]; then user_lc_all_set=1 user_lc_all=$LC_ALL; fi
in_user_locale() {
  if [ "$user_lc_all_set" = 1 ]; then
    LC_ALL=$user_lc_all "$@"
  else
    (
      unset LC_ALL
      exec "$@"
    )
  fi
}
LC_ALL=C
export LC_ALL

id=@QUENFOLD_APP_ID@
key_made=X-Quenfold-Made-Folders

say() { printf '%s\n' "$@"; }
fail() {
  printf '%s\n' "$@" >&2
  exit 1
}

remove=0
case "${1-}" in
  '') ;;
  --remove) remove=1 ;;
  -h | --help)
    say "用法 / usage: $0 [--remove]" \
      "  加入菜单 / without an option: adds Quenfold, the program beside this script, to your menu" \
      "  --remove   从菜单取出 / takes it out again"
    exit 0
    ;;
  *) fail "用法 / usage: $0 [--remove]" ;;
esac
[ $# -le 1 ] || fail "用法 / usage: $0 [--remove]"

# This script's own folder, links resolved: KWin compares the program's
# canonical path with the entry's. A path ending in a line break keeps it.
self=$(readlink -f -- "$0" && echo .) || self=
self=${self%.}
self=${self%?}
folder=${self%/*}
program=$folder/Quenfold

# Where this user's entries and icons go. A relative XDG_DATA_HOME counts as
# unset, as the base directory rules say.
data=
case "${XDG_DATA_HOME-}" in /*) data=$XDG_DATA_HOME ;; esac
if [ -z "$data" ]; then
  if [ -z "${HOME-}" ] || [ ! -d "$HOME" ]; then
    fail "主文件夹 HOME（${HOME-未设置}）不存在：未写入任何内容。" \
      "Your home folder, HOME (${HOME-unset}), is no folder: nothing was written." \
      "Set HOME to your home folder, or XDG_DATA_HOME to where your menu's entries go."
  fi
  data=$HOME/.local/share
fi
while [ "${data%/}" != "$data" ] && [ "$data" != / ]; do data=${data%/}; done
apps=$data/applications
entry=$apps/$id.desktop

# The caches a desktop keeps of entries and icons, refreshed where the user
# has one and its tool is installed; none is made where there was none.
# (update-desktop-database caches MIME types only; the entry names none.)
refresh() {
  if [ -f "$apps/mimeinfo.cache" ] && command -v update-desktop-database >/dev/null 2>&1; then
    in_user_locale update-desktop-database -q "$apps" || true
  fi
  if [ -f "$data/icons/hicolor/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null 2>&1; then
    in_user_locale gtk-update-icon-cache -q -t "$data/icons/hicolor" || true
  fi
  cache=
  case "${XDG_CACHE_HOME-}" in /*) cache=$XDG_CACHE_HOME ;; esac
  if [ -z "$cache" ] && [ -n "${HOME-}" ]; then cache=$HOME/.cache; fi
  [ -n "$cache" ] || return 0
  for plasma in 5 6; do
    for database in "$cache"/ksycoca"$plasma"_*; do
      if [ -f "$database" ] && command -v kbuildsycoca"$plasma" >/dev/null 2>&1; then
        in_user_locale kbuildsycoca"$plasma" >/dev/null 2>&1 || true
      fi
      break
    done
  done
}

# A key's value in the entry, as an editor may have saved it: with CR LF
# line ends.
entry_value() {
  sed -n -e 's/\r$//' -e "s/^$1=//p" "$entry"
}

# A folder named in the entry's record of what adding made, as a path: "."
# is the data folder, ".." the one above it, and so on.
made_path() {
  path=$data step=$1
  while :; do
    case "$step" in
      .) break ;;
      ..) path=${path%/*}; break ;;
      ../*) path=${path%/*}; step=${step#../} ;;
      *) path=$path/$step; break ;;
    esac
  done
  [ -n "$path" ] || path=/
}

if [ "$remove" = 1 ]; then
  made=
  if [ -f "$entry" ]; then
    made=$(entry_value "$key_made")
    started=$(entry_value Exec)
    rm -f -- "$entry"
    say "已从菜单取出 / Taken out of your menu: $entry" "  (它启动 / it started: $started)"
  else
    say "菜单中没有 Quenfold / Quenfold is not in your menu: no $entry"
  fi
  for icon in "$data"/icons/hicolor/*/apps/"$id".png; do
    if [ -f "$icon" ]; then rm -f -- "$icon"; fi
  done
  # The folders adding made, where they are left empty, innermost first (a
  # folder made by an earlier run may hold one made by a later one).
  removed=1
  while [ "$removed" = 1 ]; do
    removed=0 rest=$made
    while [ -n "$rest" ]; do
      # The record's last folder may lack its ";" (an entry edited by hand).
      case "$rest" in
        *";"*) one=${rest%%;*} rest=${rest#*;} ;;
        *) one=$rest rest= ;;
      esac
      case "$one" in
        ../*)
          up=$one
          while [ "${up#../}" != "$up" ]; do up=${up#../}; done
          [ "$up" = .. ] || continue
          ;;
        . | .. | applications | icons | icons/hicolor | icons/hicolor/[0-9]*x[0-9]* | icons/hicolor/[0-9]*x[0-9]*/apps) ;;
        *) continue ;;
      esac
      made_path "$one"
      if [ -d "$path" ] && rmdir -- "$path" 2>/dev/null; then removed=1; fi
    done
  done
  refresh
  exit 0
fi

if [ ! -f "$program" ] || [ ! -x "$program" ]; then
  fail "本脚本旁边没有 Quenfold 程序：请在解压后的文件夹中运行它。" \
    "The program Quenfold is not beside this script ($program): run the script that came in the unpacked folder."
fi
# A desktop entry is UTF-8 text, one key a line.
case "$folder" in
  *[[:cntrl:]]*)
    fail "文件夹路径含换行或控制字符，无法写入菜单项：请移到没有这些字符的路径再运行。" \
      "The folder's path holds a line break or another control character, which a menu entry cannot hold:" \
      "move the folder to a path without them and run this again. Nothing was written."
    ;;
esac
# GLib's launchers (GNOME's menu, and others) look for the program by the
# path as written, before reading %% as %: they would never show the entry.
case "$folder" in
  *%*)
    fail "文件夹路径含 %，多数桌面的菜单无法启动它：请移到没有 % 的路径再运行。" \
      "The folder's path holds %, with which most desktops' menus cannot start the program:" \
      "move the folder to a path without it and run this again. Nothing was written."
    ;;
esac
if command -v iconv >/dev/null 2>&1 && ! printf '%s' "$folder" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1; then
  fail "文件夹路径不是 UTF-8 文本，无法写入菜单项：请移到 UTF-8 路径再运行。" \
    "The folder's path is not UTF-8 text, which a menu entry cannot hold: move the folder to a path" \
    "in UTF-8 and run this again. Nothing was written."
fi

# Exec= as freedesktop.org's desktop entry format quotes an argument: in double
# quotes when it holds a reserved character, with \ " ` $ escaped by a
# backslash inside them; then every backslash doubled, as in any string
# value.
case "$program" in
  *[[:space:]\"\'\\\>\<\~\|\&\;\$\*\?\#\(\)\`]*)
    value=$(printf '%s\n' "$program" | sed -e 's/[\\"`$]/\\&/g')
    value="\"$value\""
    ;;
  *) value=$program ;;
esac
value=$(printf '%s\n' "$value" | sed -e 's/\\/\\\\/g')

# What an entry written before made and says it started.
made='' started=''
if [ -f "$entry" ]; then
  made=$(entry_value "$key_made")
  started=$(entry_value Exec)
fi

# The data folder and the folders above it that are not there yet, outermost
# first, then those under it: each one made is kept in the entry's record.
up='' rel=. dir=$data
while [ -n "$dir" ] && [ ! -e "$dir" ]; do
  up="$rel;$up"
  dir=${dir%/*}
  case "$rel" in .) rel=.. ;; *) rel=../$rel ;; esac
done
case "$made" in *";") ;; ?*) made="$made;" ;; esac
make_folder() {
  made_path "$1"
  if [ ! -d "$path" ]; then
    mkdir -- "$path" || fail "无法创建 / Cannot make $path: nothing more was written."
    case ";$made" in *";$1;"*) ;; *) made="$made$1;" ;; esac
  fi
}
rest=$up
while [ -n "$rest" ]; do
  make_folder "${rest%%;*}"
  rest=${rest#*;}
done
make_folder applications
make_folder icons
make_folder icons/hicolor
for icon in "$folder"/icons/hicolor/*/apps/"$id".png; do
  [ -f "$icon" ] || continue
  size=${icon%/apps/*}
  size=${size##*/}
  make_folder "icons/hicolor/$size"
  make_folder "icons/hicolor/$size/apps"
  cp -- "$icon" "$data/icons/hicolor/$size/apps/$id.png" ||
    fail "无法写入 / Cannot write $data/icons/hicolor/$size/apps/$id.png"
done

# Written whole beside the entry, then put in its place: a desktop watching
# the folder never reads half an entry.
partial=$apps/.$id.desktop.$$
trap 'rm -f -- "$partial"' EXIT
{
  say '[Desktop Entry]' 'Type=Application' 'Version=1.4' 'Name=Quenfold' \
    'GenericName=Screen capture at intervals' 'GenericName[zh_CN]=定时截屏' \
    'Comment=Takes the whole screen at a set interval and saves each shot as a JPEG beside the program' \
    'Comment[zh_CN]=按设定的间隔截取整个屏幕，每张截图以 JPEG 格式保存在程序旁边' \
    "Exec=$value" "Icon=$id" 'Terminal=false' 'Categories=Utility;' 'StartupWMClass=Quenfold' \
    'X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2'
  if [ -n "$made" ]; then say "$key_made=$made"; fi
} >"$partial" || fail "无法写入 / Cannot write $entry: nothing more was written."
mv -f -- "$partial" "$entry"
trap - EXIT
refresh

say "已加入菜单 / Added to your menu: $entry" "  启动 / it starts: $program"
if [ -n "$started" ] && [ "$started" != "$value" ]; then
  say "  取代了原来的菜单项 / in place of the entry that started: $started"
fi
say "移动此文件夹后，请在新位置再次运行本脚本。" \
  "If you move this folder, run this script again from its new place." \
  "从菜单取出 / To take it out: '$self' --remove"
# KWin splits Exec= as a command line with double quotes alone, no backslash
# escapes, and compares the first word's canonical path with the program's:
# a path that needed those escapes never matches.
case "$program" in
  *[\"\\\$\`]*)
    say "" "注意：此路径含 \" \\ \$ 或 \`，KDE Plasma 的 KWin 无法识别本程序，截屏将经由截屏门户（~/Pictures）。" \
      "Note: this path holds \" \\ \$ or \`, with which KDE Plasma's KWin cannot recognise the program:" \
      "on Plasma each shot goes through the screenshot portal (~/Pictures). Move the folder to a path" \
      "without them and run this again for KWin to hand it the screen."
    ;;
esac
