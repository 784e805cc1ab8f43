// The share of a container's height that its lower panel takes, kept in local storage.
import { ref, computed } from 'vue';

export const SPLIT_DEFAULT = 0.45;
const MIN = 0.2;
const MAX = 0.9;
const clamp = (x) => Math.min(MAX, Math.max(MIN, x));

function readStored(key, fallback) {
  try {
    const raw = window.localStorage.getItem(key);
    if (raw === null) return fallback;
    const v = Number(raw);
    return Number.isFinite(v) && raw.trim() !== '' ? clamp(v) : SPLIT_DEFAULT;
  } catch {
    return fallback;
  }
}

function store(key, v) {
  try {
    window.localStorage.setItem(key, v.toFixed(3));
  } catch {
    // storage unavailable: the fraction still applies for this page
  }
}

export function useSplitPanel(key, container, defaultFraction = SPLIT_DEFAULT) {
  const fallback = Number.isFinite(defaultFraction) ? clamp(defaultFraction) : SPLIT_DEFAULT;
  const fraction = ref(readStored(key, fallback));
  const dragging = ref(false);
  const percent = computed(() => `${Math.round(fraction.value * 100)}%`);

  function start(event) {
    const el = container?.value ?? container;
    const rect = el?.getBoundingClientRect?.();
    const top = rect ? rect.top : 0;
    const height = rect ? rect.height : 0;
    dragging.value = true;
    event?.preventDefault?.();
    const move = (e) => {
      fraction.value = height > 0 ? clamp((top + height - e.clientY) / height) : SPLIT_DEFAULT;
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      dragging.value = false;
      store(key, fraction.value);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  }

  function reset() {
    fraction.value = fallback;
    store(key, fraction.value);
  }

  return { fraction, dragging, percent, start, reset };
}
