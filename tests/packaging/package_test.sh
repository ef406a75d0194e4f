#!/usr/bin/env bash
# Builds the Debian package as `make package` does, in the tree TREE (the
# interface already built in ui/dist is embedded), and holds it to what
# Debian asks of it: lintian reports no error, no warning and no hardening
# tag, the desktop file passes desktop-file-validate, and the package carries
# the manual page, the reminder units, the bus entry and the CJK font
# dependency.
#   package_test.sh SOURCE_DIR TREE
set -euo pipefail

src=$1
tree=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

if ! bash "$src/packaging/build-package.sh" "$tree" "$out" -DQUILLORY_UI_DIST="$src/ui/dist" \
     >"$out/build.log" 2>&1; then
  cat "$out/build.log"
  exit 1
fi
deb=$(echo "$out"/quillory_*_amd64.deb)
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# lintian warns about running as root (CI runs as root); that line is not
# about the package. The hardening tags are informational: shown with -I.
lint=$(lintian -I --tag-display-limit 0 "$deb" 2>&1 | grep -v 'running with root privileges' || true)
if grep -qE '^[EW]:|hardening-' <<<"$lint"; then fail "lintian:"$'\n'"$lint"; fi

dpkg-deb -x "$deb" "$out/root"
if ! desktop-file-validate "$out/root/usr/share/applications/com.vantora.quillory.desktop"; then
  fail "desktop-file-validate"
fi

# The launcher runs the window by the absolute path the package puts it at.
grep -qa '/usr/libexec/quillory/quillory-window' "$out/root/usr/bin/quillory" \
  || fail "the launcher does not name /usr/libexec/quillory/quillory-window"

for f in usr/bin/quillory usr/libexec/quillory/quillory-window usr/share/man/man1/quillory.1.gz usr/share/doc/quillory/copyright \
         usr/share/doc/quillory/changelog.gz usr/lib/systemd/user/quillory-reminders.service \
         usr/lib/systemd/user/quillory-reminders.timer \
         usr/share/dbus-1/services/com.vantora.quillory.service; do
  [ -f "$out/root/$f" ] || fail "missing /$f"
done
grep -qx 'ExecStart=/usr/bin/quillory --check-reminders' \
  "$out/root/usr/lib/systemd/user/quillory-reminders.service" || fail "the service's ExecStart"
grep -qx 'Exec=/usr/bin/quillory' "$out/root/usr/share/dbus-1/services/com.vantora.quillory.service" \
  || fail "the bus entry's Exec"

depends=$(dpkg-deb -f "$deb" Depends)
grep -q 'fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei' <<<"$depends" \
  || fail "no CJK font dependency: $depends"
# The rate download and its reader: the libraries, and the authorities the
# download verifies certificates against.
for dep in libcurl4 libxml2 ca-certificates; do
  grep -qE "(^|[ ,|])$dep([ ,(]|\$)" <<<"$depends" || fail "no $dep dependency: $depends"
done

# The timer's enabling links: the maintainer scripts, run against a scratch
# root, create them on installation, keep an administrator's choice across a
# removal and a reinstallation, and take them away on purge.
sysroot=$out/sysroot
mkdir -p "$sysroot/usr/lib/systemd/user" "$sysroot/var/lib/systemd"
cp "$out/root/usr/lib/systemd/user/"* "$sysroot/usr/lib/systemd/user/"
dpkg-deb -e "$deb" "$out/control"
for script in postinst postrm; do [ -x "$out/control/$script" ] || fail "no $script"; done
link=$sysroot/etc/systemd/user/timers.target.wants/quillory-reminders.timer
export DPKG_MAINTSCRIPT_PACKAGE=quillory
maint() { DPKG_ROOT=$sysroot sh "$out/control/$1" "$2"; }
maint postinst configure
[ -L "$link" ] || fail "postinst did not enable the timer"
rm "$link"  # the administrator turns it off
maint postrm remove
maint postinst configure
[ ! -L "$link" ] || fail "a reinstallation enabled the timer the administrator had turned off"
maint postrm purge
maint postinst configure
[ -L "$link" ] || fail "an installation after a purge did not enable the timer"
maint postrm remove
[ -L "$link" ] || fail "a removal took the timer's enablement"
maint postrm purge
[ ! -e "$link" ] && [ ! -L "$link" ] || fail "postrm purge left the timer enabled"

if ((failed)); then exit 1; fi
echo "package: $(basename "$deb") clean"
