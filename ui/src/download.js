// Saves text as a file through the web view's download: a save dialog in the
// window. Once the file is written, the "app-saved" event on the window tells
// its name: the window sends it when the file chosen in its dialog is written;
// in a browser, which saves the download as it is named, it is sent here.
export function download(text, fileName, type = 'application/json') {
  const url = URL.createObjectURL(new Blob([text], { type }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  URL.revokeObjectURL(url);
  if (!window.webkit?.messageHandlers?.quillory) {
    window.dispatchEvent(new CustomEvent('app-saved', { detail: fileName }));
  }
}
