#!/usr/bin/env bash
# Runs in a clean Debian root (tests/download/root.sh), as its root user, on
# namespaces of its own: puts the Linux download in the menu of the user
# "person" and takes it out again, as that user does, from a folder whose
# path has blanks and Chinese characters (~/下载/Quen fold). Leaves in OUT
# what the host checks: the home folder's tree without the download
# (`tree-*`: before adding, added, after taking out) for a new account
# ("new") and for one whose menu holds another program's entry and icon
# ("other"); the entry as written (`entry.desktop`), again after the folder moved
# and the script ran from its new place (`entry-moved.desktop`); the icons as
# installed (`icons/`); what the script said (`*.out`) and how it ended with
# a HOME that does not exist (`nohome.rc`).
#
#   bash menu.sh DOWNLOAD.tar.gz OUT
set -euo pipefail
download=$1 out=$2
home=/home/person
as_person=(setpriv --reuid=person --regid=person --init-groups env -i HOME="$home" USER=person
  PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8)
folder="$home/下载/Quen fold"
entry=$home/.local/share/applications/cn.quenfold.Quenfold.desktop
tree() { (cd "$home" && find . -path ./下载 -prune -o -printf '%y %m %p\n' | LC_ALL=C sort) >"$out/tree-$1"; }

"${as_person[@]}" mkdir -p "$folder"
"${as_person[@]}" tar -xzf "$download" -C "$folder" --strip-components=1

# A new account: nothing under ~/.local yet.
tree new-before
"${as_person[@]}" "$folder/add-to-menu.sh" >"$out/add.out" 2>&1
cp "$entry" "$out/entry.desktop"
cp -r "$home/.local/share/icons" "$out/icons"
tree new-added
"${as_person[@]}" "$folder/add-to-menu.sh" --remove >"$out/remove.out" 2>&1
tree new-after

# Another program's entry and icon where the program's go; the folder moved
# after adding, and the script run again from its new place.
"${as_person[@]}" sh -c 'mkdir -p ~/.local/share/applications ~/.local/share/icons/hicolor/48x48/apps &&
  printf "[Desktop Entry]\nType=Application\nName=Other\nExec=other\n" >~/.local/share/applications/org.example.Other.desktop &&
  printf "not ours" >~/.local/share/icons/hicolor/48x48/apps/org.example.Other.png'
tree other-before
"${as_person[@]}" "$folder/add-to-menu.sh" >/dev/null 2>&1
"${as_person[@]}" mv "$folder" "$home/下载/Quen fold 2"
"${as_person[@]}" "$home/下载/Quen fold 2/add-to-menu.sh" >"$out/moved.out" 2>&1
cp "$entry" "$out/entry-moved.desktop"
"${as_person[@]}" "$home/下载/Quen fold 2/add-to-menu.sh" --remove >/dev/null 2>&1
tree other-after

# A HOME that does not exist: a plain answer, and nothing made.
set +e
setpriv --reuid=person --regid=person --init-groups env -i HOME=/home/nobody PATH=/usr/bin:/bin \
  "$home/下载/Quen fold 2/add-to-menu.sh" >"$out/nohome.out" 2>&1
echo $? >"$out/nohome.rc"
set -e
if [ -e /home/nobody ]; then echo made >"$out/nohome.rc"; fi
