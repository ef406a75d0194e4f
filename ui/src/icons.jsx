// The interface's line icons: 24-unit squares, stroked in the text colour.
// Each picture is made afresh per use, so no vnode is shared between trees.

const PATHS = {
  'layout-dashboard': () => (
    <>
      <rect x="3" y="3" width="7" height="9" rx="1" />
      <rect x="14" y="3" width="7" height="5" rx="1" />
      <rect x="14" y="12" width="7" height="9" rx="1" />
      <rect x="3" y="16" width="7" height="5" rx="1" />
    </>
  ),
  'credit-card': () => (
    <>
      <rect x="2" y="5" width="20" height="14" rx="2" />
      <path d="M2 10h20" />
    </>
  ),
  settings: () => (
    <>
      <path d="M19.3 10L21.9 10.4 21.9 13.6 19.3 14 18.6 15.8 20.1 17.9 17.9 20.1 15.8 18.6 14 19.3 13.6 21.9 10.4 21.9 10 19.3 8.2 18.6 6.1 20.1 3.9 17.9 5.4 15.8 4.7 14 2.1 13.6 2.1 10.4 4.7 10 5.4 8.2 3.9 6.1 6.1 3.9 8.2 5.4 10 4.7 10.4 2.1 13.6 2.1 14 4.7 15.8 5.4 17.9 3.9 20.1 6.1 18.6 8.2Z" />
      <circle cx="12" cy="12" r="3" />
    </>
  ),
  lock: () => (
    <>
      <rect x="4" y="11" width="16" height="10" rx="2" />
      <path d="M8 11V7a4 4 0 0 1 8 0v4" />
    </>
  ),
  plus: () => <path d="M12 5v14M5 12h14" />,
  x: () => <path d="M18 6 6 18M6 6l12 12" />,
  pencil: () => <path d="M17 3a2.1 2.1 0 0 1 4 4L7.5 20.5 2 22l1.5-5.5ZM15 5l4 4" />,
  'trash-2': () => <path d="M3 6h18M8 6V4a1 1 0 0 1 1-1h6a1 1 0 0 1 1 1v2M19 6l-1 14a2 2 0 0 1-2 2H8a2 2 0 0 1-2-2L5 6M10 11v6M14 11v6" />,
  history: () => <path d="M3 12a9 9 0 1 0 2.6-6.4L3 8M3 3v5h5M12 7v5l4 2" />,
  'rotate-cw': () => <path d="M21 12a9 9 0 1 1-2.6-6.4L21 8M21 3v5h-5" />,
  shield: () => <path d="M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10Z" />,
  upload: () => <path d="M12 15V3M7 8l5-5 5 5M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />,
  calendar: () => (
    <>
      <rect x="3" y="4" width="18" height="18" rx="2" />
      <path d="M16 2v4M8 2v4M3 10h18" />
    </>
  ),
  'arrow-up-down': () => <path d="M7 20V4M3 8l4-4 4 4M17 4v16M13 16l4 4 4-4" />,
  download: () => <path d="M12 3v12M7 10l5 5 5-5M21 15v4a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2v-4" />,
};

export function Icon({ name, size, class: className }) {
  return (
    <svg
      class={className}
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="2"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      {PATHS[name]()}
    </svg>
  );
}
