// How the journal shows a hit: the note for outcomes other than a mock answer, and the
// colour of its status.
export const OUTCOME_NOTES = Object.freeze({
  missing: 'нет ручки',
  preflight: 'CORS',
  unavailable: 'нет пространства',
  aborted: 'прервано',
});

export function hitTone(hit) {
  if (hit.outcome === 'aborted') return 'danger';
  const s = hit.status;
  if (s >= 500) return 'danger';
  if (s >= 400) return 'warning';
  if (s >= 300) return 'info';
  if (s >= 200) return 'success';
  return 'neutral';
}
