export const windowTitle = (name) => (name ? `${name} — Vantrell` : 'Vantrell');
