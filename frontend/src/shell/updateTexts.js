// What the title-bar chip, the update dialog and the settings section say about an update
// state. Every function takes the state (or null) and the values the updates store derives.
import { formatDateTime } from '../kit/format.js';

export const percent = (progress) => Math.round(progress * 100);

// The chip: its text ("" hides it), icon and whether it warns.
export function updateChip(state, offered, progress) {
  const outcome = state?.outcome ?? null;
  const icon = outcome ? 'info' : 'download';
  if (outcome?.kind === 'installed') {
    return { text: `Обновлено до ${outcome.version}`, icon, warning: false };
  }
  if (outcome?.kind === 'rolled-back') return { text: 'Обновление не удалось', icon, warning: true };
  const release = state?.release ?? null;
  if (!offered || !release) return { text: '', icon, warning: false };
  const v = release.version;
  switch (state.status) {
    case 'ready':
    case 'installing':
      return { text: `Обновить до ${v}`, icon, warning: false };
    case 'downloading':
      return { text: `Скачивается ${v} · ${percent(progress)}%`, icon, warning: false };
    default:
      return { text: `Доступна ${v}`, icon, warning: false };
  }
}

const checkedNote = (state) =>
  state.checkedAt ? ` Проверено ${formatDateTime(state.checkedAt)}.` : '';

// The line under "Версия …" in the settings.
export function updateStatusLine(state) {
  if (!state) return '';
  const note = checkedNote(state);
  switch (state.status) {
    case 'checking':
      return 'Идёт проверка…';
    case 'failed':
      return `Не удалось: ${state.error}`;
    case 'current':
      return `Установлена последняя версия.${note}`;
    case 'available':
    case 'downloading':
    case 'ready':
    case 'installing': {
      const v = state.release?.version ?? '';
      return state.release?.skipped ? `Версия ${v} пропущена.${note}` : `Доступна версия ${v}.${note}`;
    }
    default:
      return 'Проверка ещё не выполнялась';
  }
}

export function updateDialogTitle(state) {
  const outcome = state?.outcome ?? null;
  if (outcome?.kind === 'installed') return 'Vantrell обновлён';
  if (outcome?.kind === 'rolled-back') return 'Обновление не удалось';
  return state?.release ? `Vantrell ${state.release.version}` : 'Обновления';
}

// The outcome's sentence split around the two versions, which are shown in monospace.
export function outcomeParts(outcome) {
  if (outcome.kind === 'installed') {
    return [
      'Установлена версия ',
      { mono: outcome.version },
      ' вместо ',
      { mono: outcome.from },
      '. Пространства, настройки и корневой сертификат остались прежними.',
    ];
  }
  return [
    'Версия ',
    { mono: outcome.from },
    ' не запустилась, поэтому вернулась ',
    { mono: outcome.version },
    '. Сама она больше скачиваться не будет; подробности — в журнале приложения.',
  ];
}

// The dialog's primary button for a release: what it does, says, and whether it is busy or
// disabled. `calling` is set while the install call runs.
export function releaseAction(state, progress, calling) {
  if (!state.installable) return { action: 'website', label: 'Открыть сайт' };
  if (state.status === 'ready' || state.status === 'installing') {
    return {
      action: 'install',
      label: 'Перезапустить и обновить',
      busy: state.status === 'installing' || calling,
    };
  }
  if (state.status === 'downloading') {
    return { action: null, label: `Скачивание… ${percent(progress)}%`, disabled: true };
  }
  return { action: 'download', label: 'Скачать' };
}

export const MANUAL_ADVICE = '. Скачайте новую версию с сайта и установите её вручную.';
