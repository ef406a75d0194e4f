#!/usr/bin/env bash
# Renders the PNG icons from the SVG. Run after changing the drawing; the PNGs
# are committed, so building never needs an SVG renderer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
cat >"$tmp/render.c" <<'C'
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  GError* error = NULL;
  int size = atoi(argv[2]);
  GdkPixbuf* p = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (p == NULL || !gdk_pixbuf_save(p, argv[3], "png", &error, NULL)) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  return 0;
}
C
cc "$tmp/render.c" -o "$tmp/render" $(pkg-config --cflags --libs gdk-pixbuf-2.0)
for size in 32 128 256; do
  "$tmp/render" "$here/com.vantora.quillory.svg" "$size" "$here/com.vantora.quillory-$size.png"
done
