import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/react';
import { App } from './App';

describe('App', () => {
  it('renders the program name', () => {
    const { getByText } = render(<App />);
    expect(getByText('Nerovix')).toBeTruthy();
  });
});
