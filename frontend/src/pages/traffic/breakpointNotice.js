// The notice after "Остановка" in the inspector.
const NEXT = '. Следующий такой запрос остановится перед отправкой, а ответ — перед отдачей приложению.';

// `row` is the exchange's row in the loaded list, if it is there.
export function breakpointNotice(ok, row, error) {
  if (!ok) return { tone: 'danger', text: error || 'Не удалось добавить точку останова' };
  const what = row ? `: ${row.method} ${row.host}${row.path.split('?')[0]}` : '';
  return { tone: 'success', text: `Точка останова добавлена${what}${NEXT}` };
}

// The label of the header's breakpoint button and its hint.
export function breakpointButton(enabled, active) {
  const on = enabled && active > 0;
  return {
    label: on ? `Остановки · ${active}` : 'Остановки',
    hint: enabled ? `Точки останова: включено ${active}` : 'Точки останова выключены',
    variant: on ? 'secondary' : 'ghost',
  };
}
