// The settings page's choice lists: a stored value that is not listed is added at the end.
export const RETENTION_CHOICES = [
  { value: 1, label: '1 день' },
  { value: 3, label: '3 дня' },
  { value: 7, label: '7 дней' },
  { value: 14, label: '14 дней' },
  { value: 30, label: '30 дней' },
  { value: 90, label: '90 дней' },
  { value: 0, label: 'Бессрочно' },
];
export const SIZE_CHOICES = [
  { value: 256, label: '256 МБ' },
  { value: 512, label: '512 МБ' },
  { value: 1024, label: '1 ГБ' },
  { value: 2048, label: '2 ГБ' },
  { value: 5120, label: '5 ГБ' },
  { value: 10240, label: '10 ГБ' },
  { value: 0, label: 'Без предела' },
];

// Options for VtSelect (value texts), with the stored value appended when not listed.
export function choiceOptions(choices, stored, suffix) {
  const options = choices.map((c) => ({ value: String(c.value), label: c.label }));
  if (!choices.some((c) => c.value === stored)) {
    options.push({ value: String(stored), label: `${stored}${suffix}` });
  }
  return options;
}

// A port typed into the field: a whole number, or null (ignored).
export function parsePort(textValue) {
  const t = String(textValue ?? '').trim();
  if (!/^-?\d+$/.test(t)) return null;
  const n = Number(t);
  return Number.isSafeInteger(n) ? n : null;
}

// The hint of the root certificate's trust row.
export function trustHint(method) {
  switch (method) {
    case 'keychain':
      return 'Сертификат хранится в связке ключей пользователя — система спросит пароль';
    case 'userStore':
      return 'Сертификат хранится в доверенных корневых центрах пользователя — система попросит подтверждение';
    case 'systemStore':
      return 'Хранилище системы правится с правами администратора — без них Vantrell покажет команду для терминала';
    default:
      return 'Автоматическая установка на этой системе недоступна';
  }
}
