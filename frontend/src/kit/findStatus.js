import { groupDigits } from './plural.js';
import { MAX_MATCHES } from './codeTokens.js';

// The find bar's status: "", "Нет совпадений" or "3 из 12" (10 000+ at the cap).
export function findStatus(query, count, active) {
  if (!query) return '';
  if (count <= 0) return 'Нет совпадений';
  const total = count >= MAX_MATCHES ? `${groupDigits(MAX_MATCHES)}+` : groupDigits(count);
  return `${Math.max(0, active) + 1} из ${total}`;
}
