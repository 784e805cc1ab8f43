import { getTransport } from '../bridge/index.js';
import { guard } from '../bridge/error.js';

export const clipboard = {
  copy: (value) =>
    guard('Копирование в буфер обмена', () => getTransport().copyText(value), () => undefined),
};
