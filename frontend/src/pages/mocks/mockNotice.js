// The notice above the rule editor: the first of the proxy, the host and the host-less rule.
import { intercepts } from '../../shared/hostPattern.js';

export function mockNotice(running, captureRules, host) {
  if (!running) {
    return {
      tone: 'info',
      text: 'Прокси остановлен: моки отвечают только на запросы, которые идут через запущенный прокси Vantrell.',
    };
  }
  if (host !== '' && !intercepts(captureRules, host)) {
    return {
      tone: 'warning',
      text: `Узел ${host} не перехватывается фильтром пространства — его соединения идут сквозным туннелем без расшифровки, и мок на них не сработает.`,
    };
  }
  if (host === '' && captureRules.mode !== 'all') {
    return { tone: 'info', text: 'Мок без узла сработает только для узлов, которые перехватывает фильтр пространства.' };
  }
  return null;
}
